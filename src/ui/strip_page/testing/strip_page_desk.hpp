#pragma once
// The Strip page's desk on the Edit screen alone (section/edit_desk_testing.hpp) or the whole
// root (section/edit_root_desk_testing.hpp): the console it opens and the page's readers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::edit::testing {

using namespace std::chrono_literals;
using proto::StripId;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
using alert::AlertResult;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

// Layer 1: Kick, Snare, Drums (a control strip), Tom 07, Hat; layer 2: Bass. Loose is on no
// layer; Kick has a send strip. Kick is in the template Vox.
inline proto::MixerState desk_state() {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, "Kick");
  kick.template_ = 1;
  kick.icon = 0;
  s.strips = {kick,
              rt::channel(2, "Snare"),
              rt::send_strip(3, 1),
              rt::control(4, proto::Group{}, "Drums"),
              rt::channel(5, "Tom 07"),
              rt::channel(6, "Loose"),
              rt::channel(7, "Bass"),
              rt::channel(8, "Hat")};
  s.templates = {proto::Template{.id = 1, .name = "Vox"}};
  s.layers[0].slots = {StripId{1}, StripId{2}, StripId{4}, StripId{5}, StripId{8}};
  s.layers.push_back(proto::Layer{"Band", {StripId{7}}});
  // Kick feeds its send strip, which sends on to Bass.
  s.connections = {rt::route(20, 1, 3, rt::pre(proto::tap::PreFader{})), rt::route(21, 3, 7)};
  s.next_conn = 30;
  s.next_id = 9;
  return s;
}

template <class Desk>
struct StripPageOn : Desk {
  using Desk::open;
  using Desk::settle;
  using Desk::shell;
  using Desk::values;
  void SetUp() override {
    Desk::SetUp();
    open(desk_state());
  }
  const settings::SettingsStore& store() { return values->settings; }
  const alert::AlertStore& alerts() { return values->alerts; }
  void show(std::uint32_t id) {
    store().edit(StripId{id}, sec::Strip{});
    settle();
  }
  static constexpr const char* kName = ".cv-pick-field.cv-span-4 input";
  std::string field() {
    const auto n = shell.query(kName);
    if (!n) return "<no field>";
    const auto v = shell.property(*n, "defaultValue");
    return v ? std::get<vdom::wire::prop::Text>(*v).value : "<no value>";
  }
  void type(const std::string& t) {
    shell.input(kName, t);
    settle();
  }
  std::optional<vdom::wire::NodeId> button(const std::string& label,
                                           const std::string& at = "button") {
    for (auto b : shell.query_all(at))
      if (shell.text(b) == label) return b;
    return std::nullopt;
  }
  bool disabled(const std::string& label, const std::string& at = "button") {
    const auto b = button(label, at);
    return b && shell.attribute(*b, "disabled").has_value();
  }
  bool toggled(vdom::wire::NodeId b) {
    return shell.attribute(b, "class")->find("toggled") != std::string::npos;
  }
  // The hint a mouse over the button shows in the window's tooltip.
  std::string hint(const std::string& label) {
    const auto b = button(label);
    if (!b) return "<no button>";
    return Desk::hint(*b);
  }
  std::vector<std::string> names_sent(const std::vector<proto::Command>& cmds) {
    std::vector<std::string> out;
    for (const auto& c : cmds)
      if (const auto* set = std::get_if<proto::cmd::SetStrip>(&c))
        out.push_back(std::to_string(set->strip.id.value) + "=" + set->strip.name);
    return out;
  }
  std::vector<std::string> classes(const std::string& sel) {
    std::vector<std::string> out;
    for (auto n : shell.query_all(sel)) out.push_back(*shell.attribute(n, "class"));
    return out;
  }
  // Marked elements of a grid, by class.
  std::vector<std::string> marked(const std::string& sel) {
    std::vector<std::string> out;
    for (auto n : shell.query_all(sel))
      if (const auto c = *shell.attribute(n, "class"); c.ends_with(" on")) out.push_back(c);
    return out;
  }
  std::string alert_title() {
    return alerts().visible().peek() ? alerts().current().peek().title : "<none>";
  }
  void answer(AlertResult r) {
    alerts().answer(r);
    settle();
  }
};

}  // namespace ui::edit::testing
