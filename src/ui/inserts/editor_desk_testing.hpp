#pragma once
// The insert editor page's desk on the Edit screen alone (InsertsScreenDesk) or the whole root
// (InsertsRootDesk): what the slot's page shows, as one word.

#include <chrono>
#include <string>

#include "src/settings/store.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace ui::edit::testing {

template <class Desk>
struct EditorPageOn : Desk {
  using Desk::settle;
  using Desk::shell;
  using Desk::texts;
  using Desk::values;
  using Desk::wait;
  void SetUp() override {
    Desk::SetUp();
    shell.set_rect(".cv-plugin-area", {0, 0, 600, 400});
  }
  // "picker", "delay", "params", "area:<note>", or "empty"; then "+fault" when the fault row shows.
  std::string child() {
    std::string out = "empty";
    if (shell.query(".content-panel .cv-device-head")) out = "picker";
    for (const auto& t : texts(".content-panel .cv-form .label"))
      if (t == "Test delay") out = "delay";
    wait(std::chrono::milliseconds(30));  // the area's next placement pass
    for (const auto& t : texts(".content-panel .cv-plugin-area .label"))
      out = t == "Loading parameters\u2026"
                ? "params"
                : "area:" + t +
                      (plugin_area::embedded() == plugin_area::Insert{proto::StripId{1}, 0}
                           ? ":embedded"
                           : "");
    if (out != "delay" && shell.query(".content-panel .cv-form.settings-grid .path-row"))
      out += "+fault";
    return out;
  }
  void params_view(bool on) {
    values->settings.template field<&settings::Settings::params_view>().set(on);
    settle();
  }
};

}  // namespace ui::edit::testing
