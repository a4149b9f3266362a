#pragma once
// The Outputs page on the Edit screen alone on the fake page, the mirror fed the engine's own
// deltas: Kick (1) with two port outputs, a send strip "Bus" (2) with one output, a route to
// Snare (3) at −∞ and a group send to Grp (5); Vox (4, stereo) has no outputs.

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::output_page::testing {

inline proto::MixerState desk_state() {
  namespace rt = proto::routing_testing;
  using namespace proto;
  auto s = check_testing::fresh();
  check_testing::open_clock(s, 48000, 64);
  auto kick = rt::channel(1, "Kick");
  auto bus = rt::send_strip(2, 1);
  bus.name = "Bus";
  auto vox = rt::channel(4, "Vox");
  vox.width = Width::Stereo;
  s.strips = {kick, bus, rt::channel(3, "Snare"), vox, rt::channel(5, "Grp")};
  s.channel_list = {StripId{1}, StripId{3}, StripId{4}, StripId{5}};
  s.layers[0].slots = {StripId{1}, StripId{3}, StripId{4}, StripId{5}};
  s.connections = {
      rt::to_port(10, 1, rt::port("clock", 0), send::Post{0.0f}),
      rt::to_port(11, 1, rt::port("clock", 1), send::Pre{tap::PreFader{}, -10.0f, true, false}),
      rt::route(12, 1, 3, send::Post{-90.0f}),
      rt::route(13, 1, 2, send::Post{0.0f}),
      rt::to_port(14, 2, rt::port("clock", 4), send::Post{0.0f}),
      rt::route(15, 1, 5, send::Group{}),
  };
  s.next_id = 20;
  return s;
}

struct OutputDesk : section::testing::EditDesk {
  const settings::SettingsStore& store() { return values->settings; }
  void show(std::uint32_t id, settings::Section section = settings::section::Output{}) {
    store().edit(proto::StripId{id}, std::move(section));
    settle();
  }
  std::vector<std::string> attrs(const std::string& selector, const std::string& name) {
    return ui::shell::testing::attrs(shell, selector, name);
  }
  // Each column of the page as "place CHIP", " *" when picked.
  std::vector<std::string> columns() {
    const auto names = texts(".cv-flat-pane .cv-am-strip .cv-name-text");
    const auto chips = texts(".cv-flat-pane .cv-am-strip .cv-chip");
    const auto cls = attrs(".cv-flat-pane .cv-am-strip", "class");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size() && i < chips.size() && i < cls.size(); ++i)
      out.push_back(names[i] + " " + chips[i] +
                    (cls[i].find(" selected") != std::string::npos ? " *" : ""));
    return out;
  }
  void click_at(const std::string& selector, std::size_t i) {
    const auto all = shell.query_all(selector);
    ASSERT_LT(i, all.size()) << selector;
    shell.dispatch(all[i], "click");
    settle();
  }
  // A mouse drag of column `i`'s fader from y 100 through each of `to`, left held; the travel
  // is 200 px.
  void press_fader(std::size_t i) {
    shell.set_rect(".cv-fader", {0, 0, 40, 240});
    shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
    vdom::wire::EventData d;
    d.client_y = 100;
    d.buttons = 1;
    d.pointer_type = "mouse";
    const auto faders = shell.query_all(".cv-flat-pane .cv-am-strip .cv-fader");
    ASSERT_LT(i, faders.size());
    shell.dispatch(faders[i], "mousedown", d);
    settle();
  }
  void mouse_to(double y) {
    vdom::wire::EventData d;
    d.client_y = y;
    d.buttons = 1;
    d.pointer_type = "mouse";
    shell.dispatch(shell.query(".cv-drag-overlay").value(), "mousemove", d);
    settle();
  }
  void mouse_up() {
    vdom::wire::EventData d;
    d.pointer_type = "mouse";
    shell.dispatch(shell.query(".cv-drag-overlay").value(), "mouseup", d);
    settle();
  }
  // A touch on column `i`'s fader at y 100, then moved to `y`.
  void touch(std::size_t i, double y, bool lift) {
    vdom::wire::EventData d;
    d.client_y = 100;
    d.pointer_type = "touch";
    d.pointer_id = 7;
    const auto fader = shell.query_all(".cv-flat-pane .cv-am-strip .cv-fader").at(i);
    shell.dispatch(fader, "pointerdown", d);
    settle();
    d.client_y = y;
    shell.dispatch(fader, "pointermove", d);
    settle();
    if (lift) {
      shell.dispatch(fader, "pointerup", d);
      settle();
    }
  }
};

}  // namespace ui::output_page::testing
