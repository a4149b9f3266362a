#pragma once
// The automix screens alone on the fake page, the mirror fed real deltas: three groups (one
// unnamed and on, "Vox", one unnamed and off) over four channels.

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/layout_screen/testing/layout_screen_desk.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::automix::testing {

// Kick (1, group 0, −3 dB), Snare (2, stereo, colour 3, group 0, +2 dB), Hat (3, no group),
// Tom (4, Vox, +20 dB); `strips` holds them out of console order, and a send strip that
// names group 0 is in no console order.
inline proto::MixerState desk_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  s.automix = {{"", true}, {"Vox", true}, {"", false}};
  auto kick = rt::channel(1, "Kick");
  kick.automix = proto::Automix{0, -3.0f};
  auto snare = rt::channel(2, "Snare");
  snare.width = proto::Width::Stereo;
  snare.color = 3;
  snare.automix = proto::Automix{0, 2.0f};
  auto hat = rt::channel(3, "Hat");
  auto tom = rt::channel(4, "Tom");
  tom.automix = proto::Automix{1, 20.0f};
  auto send = rt::send_strip(5, 1);
  send.automix = proto::Automix{0, 0.0f};
  s.strips = {tom, snare, send, hat, kick};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  s.next_id = 6;
  return s;
}

struct AutomixDesk : layout_screen::testing::LayoutScreenDesk {
  const settings::SettingsStore& store() { return values->settings; }
  // A strip's Automix page in the Edit view.
  void strip_page(std::uint32_t id) {
    store().edit(proto::StripId{id}, settings::section::Automix{});
    settle();
  }
  // The Layout screen's Automix tab.
  void layout_page() {
    store().field<&settings::Settings::view>().set(settings::View::Layout);
    store().set_layout_tab(settings::LayoutTab::Automix);
    settle();
  }
  std::vector<std::string> classes(const std::string& selector) {
    std::vector<std::string> out;
    for (auto n : shell.query_all(selector))
      out.push_back(shell.attribute(n, "class").value_or(""));
    return out;
  }
  std::string attr(const std::string& selector, const std::string& name) {
    return ui::shell::testing::attr(shell, selector, name);
  }
  // A meter frame carrying these automix attenuations.
  void frame(proto::StripLevels automix) {
    proto::Meters m;
    m.automix = std::move(automix);
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
  std::vector<proto::cmd::SetAutomixGroups> group_lists() {
    std::vector<proto::cmd::SetAutomixGroups> out;
    for (const auto& c : sent())
      if (const auto* g = std::get_if<proto::cmd::SetAutomixGroups>(&c)) out.push_back(*g);
    return out;
  }
  // A mouse drag of the weight fader of the bank's column `column` from y 100 to each of
  // `to`; the travel is 200 px for the 30 dB of the weight range.
  void drag_weight(std::size_t column, std::vector<double> to) {
    shell.set_rect(".cv-fader", {0, 0, 40, 240});
    shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
    vdom::wire::EventData d;
    d.client_y = 100;
    d.buttons = 1;
    d.pointer_type = "mouse";
    const auto faders = shell.query_all(".cv-am-strip .cv-fader");
    ASSERT_LT(column, faders.size());
    shell.dispatch(faders[column], "mousedown", d);
    settle();
    for (const double y : to) {
      d.client_y = y;
      shell.dispatch(shell.query(".cv-drag-overlay").value(), "mousemove", d);
      settle();
    }
    d.buttons = 0;
    shell.dispatch(shell.query(".cv-drag-overlay").value(), "mouseup", d);
    settle();
  }
};

}  // namespace ui::automix::testing
