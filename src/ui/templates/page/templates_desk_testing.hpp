#pragma once
// The Templates tab on the Layout screen alone (or the whole root, templates_root_desk_testing.hpp)
// on the fake page, the mirror fed the engine's own deltas: Drums (one strip, routed to Vox), Vox
// (seven strips, Pre) and Keys (none).

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/layout_screen/testing/layout_screen_desk.hpp"
#include "src/ui/section/layout_desk_testing.hpp"
#include "src/ui/templates/page/page.hpp"

namespace ui::templates::testing {

using section::testing::make_template;

inline proto::MixerState desk_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  auto drums = make_template(1, "Drums");
  drums.auto_to = {2};
  drums.file.strip.fader_db = -3.0f;
  auto vox = make_template(2, "Vox");
  vox.file.strip.takes = proto::SendKind::Pre;
  auto keys = make_template(3, "Keys");
  s.templates = {drums, vox, keys};
  s.next_template = 4;
  auto kick = rt::channel(1, "Kick");
  kick.template_ = 1;
  s.strips.push_back(kick);
  for (std::uint32_t id = 2; id <= 8; ++id) {
    auto v = rt::channel(id, "Vox " + std::to_string(id - 1));
    v.template_ = 2;
    s.strips.push_back(v);
  }
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{2}};
  s.next_id = 9;
  return s;
}

template <class Layout>
struct TemplatesDeskOn : Layout {
  using Layout::click;
  using Layout::layout_tab;
  using Layout::settle;
  using Layout::shell;
  using Layout::texts;
  void page(proto::MixerState s = desk_state()) {
    layout_tab(std::move(s), settings::LayoutTab::Templates);
  }
  vdom::wire::NodeId button(const std::string& label, const std::string& within = ".cv-devices") {
    return Layout::button(label, within);
  }
  void click(const std::string& label) { click(button(label)); }
  // The tooltip the button shows under the pointer.
  std::string hint(vdom::wire::NodeId b) {
    shell.set_rect("button", {0, 0, 10, 10});
    vdom::wire::EventData d;
    d.pointer_type = "mouse";
    shell.dispatch(b, "pointerenter", d);
    settle();
    const auto t = texts(".tooltip");
    shell.dispatch(b, "pointerleave", d);
    settle();
    return t.empty() ? "<none>" : t.front();
  }
  // The route row of another template: its Route and Shared Strip buttons.
  std::pair<vdom::wire::NodeId, vdom::wire::NodeId> route_row(std::size_t n) {
    const auto row = shell.query_all(".cv-route").at(n);
    const auto kids = shell.children(row);
    return {kids.at(1), kids.at(2)};
  }
  std::string warning() {
    const auto w = texts(".cv-device-head .warn");
    return w.empty() ? "<none>" : w.front();
  }
  void type_name(std::string v) {
    shell.input(".cv-device-head .cv-pick-field input", std::move(v));
    settle();
  }
};

// On the Layout screen alone.
struct TemplatesDesk
    : TemplatesDeskOn<section::testing::LayoutDeskOn<layout_screen::testing::LayoutScreenDesk>> {};

}  // namespace ui::templates::testing
