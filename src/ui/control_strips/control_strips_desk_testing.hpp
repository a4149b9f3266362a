#pragma once
// The Control Strips tab on the Layout screen alone (or the whole root,
// control_strips_root_desk_testing.hpp) on the fake page, the mirror fed the engine's own deltas:
// four channels (Kick and Snare of Drums, Vox of Vocals, Hat of none) and two control strips, Band
// (a VCA at −6 dB over Kick and Snare) and Quiet (a Mute Group, no members).

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/layout_screen/testing/layout_screen_desk.hpp"
#include "src/ui/section/layout_desk_testing.hpp"

namespace ui::control_strips::testing {

using section::testing::make_template;

inline proto::InsertKind plugin(std::string name) {
  return proto::insert::Vst3{"/plugins/" + name + ".vst3", name};
}

inline proto::MixerState desk_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  s.templates = {make_template(1, "Drums"), make_template(2, "Vocals")};
  s.next_template = 3;
  auto kick = rt::channel(1, "Kick");
  kick.template_ = 1;
  kick.groups = {proto::StripId{10}};
  auto snare = rt::channel(2, "Snare");
  snare.template_ = 1;
  snare.color = 4;
  snare.width = proto::Width::Stereo;
  snare.groups = {proto::StripId{10}};
  auto vox = rt::channel(3, "Vox");
  vox.template_ = 2;
  auto hat = rt::channel(4, "Hat");
  auto band = rt::control(10, proto::Group{true, false, {}, {}}, "Band");
  band.fader_db = -6.0f;
  auto quiet = rt::control(11, proto::Group{false, true, {}, {}}, "Quiet");
  s.strips = {band, hat, vox, snare, kick, quiet};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{10}};
  s.layers.emplace_back();
  s.layers[1].slots = {proto::StripId{2}, proto::StripId{3}};
  s.next_id = 12;
  return s;
}

// Band with `members` of Kick, Snare, Vox; EQ and slot 2 shared when `shared`.
inline proto::MixerState with_members(std::size_t members, bool shared) {
  auto s = desk_state();
  for (auto& strip : s.strips) {
    if (strip.id.value == 10 && shared) {
      strip.group->stages[1] = true;
      strip.group->slots[1] = true;
    }
    if (strip.id.value >= 1 && strip.id.value <= 3)
      strip.groups = strip.id.value <= members ? std::vector<proto::StripId>{proto::StripId{10}}
                                               : std::vector<proto::StripId>{};
  }
  return s;
}

template <class Layout>
struct ControlsDeskOn : Layout {
  using Layout::click;
  using Layout::layout_tab;
  using Layout::settle;
  using Layout::shell;
  using Layout::texts;
  void page(proto::MixerState s = desk_state()) {
    layout_tab(std::move(s), settings::LayoutTab::ControlStrips);
  }
  // The boxes of the members popup or the source popup: "name | sub", " *" when selected.
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (auto r : shell.query_all(".cv-strip-browser .cv-device-box")) {
      std::string line =
          shell.text(shell.children(r).at(0)) + " | " + shell.text(shell.children(r).at(1));
      if (shell.attribute(r, "class").value_or("").find(" selected") != std::string::npos)
        line += " *";
      out.push_back(line);
    }
    return out;
  }
  void tap_box(const std::string& name) {
    for (auto r : shell.query_all(".cv-strip-browser .cv-device-box"))
      if (shell.text(shell.children(r).at(0)) == name) return click(r);
    ADD_FAILURE() << "no box " << name;
  }
};

// On the Layout screen alone.
struct ControlsDesk
    : ControlsDeskOn<section::testing::LayoutDeskOn<layout_screen::testing::LayoutScreenDesk>> {};

}  // namespace ui::control_strips::testing
