// Target resolution, lit state and "already there" on the test desk, changed by commands.
#include <gtest/gtest.h>

#include "src/ui/soft/resolve.hpp"
#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
namespace t = proto::target;
using proto::StripId;
using strip_dsp::params::Stage;

// Reduces either outcome to one string, so a table row can state its expectation as "ok" or as the
// exact refusal text.
std::string result(const Resolved& r) {
  if (!r) return r.error();
  return "ok";
}

// Each row is resolved against the same untouched desk. The switch to the secondary input has to
// come after the loop, because rows such as "no secondary route" count on the console being on its
// primary input.
TEST(Resolve, RefusalsAndForwarding) {
  auto s = desk();
  // The key comes from the plug-in the desk puts at index 2 of Vocal's inserts. The plug-in rows
  // use it as the matching key and `vocal_key + 1` as a key that can't match. The dereference
  // needs an insert there that has a key, so changing Vocal's slots on the desk affects this line
  // too.
  const auto vocal_key = *proto::plugin_key(s.strips[1].inserts[2]);
  // The expected text for soloing a send strip is taken from the model's own check instead of
  // being spelled out, so this row follows the model if its answer changes. Only the outcome is
  // computed here; nothing is applied to `s`.
  const auto send_solo = proto::delta_for(s, proto::cmd::Solo{StripId{4}, true});
  // Targets count layers and slots from zero while refusals count from one. The desk has two
  // layers, so index 2 is one past the end and is reported as "Layer 3"; likewise slot index 1 of
  // Vocal is reported as "slot 2".
  struct Case {
    // Printed when an expectation fails, to tell which row it was.
    const char* why;
    proto::Target target;
    // Empty means that nothing is selected. Strip 99 isn't on the desk, so it stands for a
    // selection whose strip is gone.
    std::optional<std::uint32_t> selected;
    std::string want;  // "ok" or the refusal
    // Set where the resolved target is to differ from the plain default worked out in the loop,
    // such as a control strip's Comp being forwarded to its member Kick. It has an initializer so
    // that the other rows can leave it out.
    std::optional<proto::Target> to = std::nullopt;
  } cases[] = {
      {"layer past the end", t::Layer{proto::layer_to::Layer{2}, true}, {}, "Layer 3 is gone"},
      {"last layer", t::Layer{proto::layer_to::Layer{1}, true}, {}, "ok"},
      {"sends with no selection", t::SendsOnFader{}, {}, "No strip is selected"},
      {"sends on a gone selection", t::SendsOnFader{}, 99, "No strip is selected"},
      {"selected, none", t::Mute{proto::who::Selected{}}, {}, "No strip is selected"},
      {"selected", t::Mute{proto::who::Selected{}}, 2, "ok", t::Mute{who(2)}},
      {"gone", t::Mute{who(99)}, {}, "Its strip is gone"},
      {"send strip mute", t::Mute{who(4)}, {}, "A send strip has no Mute"},
      {"VCA only mute", t::Mute{who(6)}, {}, "Drums's Mute Group is off"},
      {"send strip solo", t::Solo{who(4)}, {}, send_solo.refused() ? send_solo.refusal() : "ok"},
      {"shared stage forwards",
       t::StageOn{who(6), Stage::Comp},
       {},
       "ok",
       t::StageOn{who(1), Stage::Comp}},
      {"unshared stage", t::StageOn{who(6), Stage::Gate}, {}, "Drums doesn't share its Gate"},
      {"inserts never shared",
       t::StageOn{who(6), Stage::Inserts},
       {},
       "Drums doesn't share its Inserts"},
      {"no members", t::StageOn{who(7), Stage::Eq}, {}, "Quiet has no members"},
      {"unshared slot", t::SlotOn{who(6), 1}, {}, "Drums doesn't share its slot 2"},
      {"shared slot, member has none", t::SlotOn{who(6), 0}, {}, "No plugin in slot 1 of Kick"},
      {"test delay is no plug-in", t::SlotOn{who(2), 1}, {}, "No plugin in slot 2 of Vocal"},
      {"plug-in slot", t::SlotOn{who(2), 2}, {}, "ok"},
      {"spill a channel", t::Spill{who(1)}, {}, "Kick isn't a control strip"},
      {"spill", t::Spill{who(6)}, {}, "ok"},
      {"send strip input", t::InputAB{who(4)}, {}, "S4 has no input"},
      {"control strip input", t::InputAB{who(6)}, {}, "Drums has no input"},
      {"no secondary route", t::InputAB{who(2)}, {}, "Vocal has no secondary input"},
      {"both routes", t::InputAB{who(1)}, {}, "ok"},
      {"send strip fader", t::Fader{who(4)}, {}, "A send strip has no fader"},
      {"mute group fader", t::Fader{who(7)}, {}, "Quiet's VCA is off"},
      {"control pan", t::Pan{who(6)}, {}, "Drums has no pan"},
      {"send through a send strip", t::Send{who(1), StripId{5}}, {}, "ok"},
      {"group send",
       t::Send{who(2), StripId{5}},
       {},
       "Vocal's output to Reverb is Group: it has no level"},
      {"no send", t::Send{who(3), StripId{5}}, {}, "Bass doesn't send to Reverb"},
      {"no send to a gone strip", t::Send{who(3), StripId{99}}, {}, "Bass doesn't send to it"},
      {"stock forwards",
       t::Stock{who(6), proto::param::CompRatio{}},
       {},
       "ok",
       t::Stock{who(1), proto::param::CompRatio{}}},
      {"stock unshared",
       t::Stock{who(6), proto::param::GateHold{}},
       {},
       "Drums doesn't share its Gate"},
      {"plug-in param", t::Plugin{who(2), 2, 7, vocal_key}, {}, "ok"},
      {"another plug-in",
       t::Plugin{who(2), 2, 7, vocal_key + 1},
       {},
       "Another plugin is in slot 3 of Vocal now"},
      {"param on the test delay",
       t::Plugin{who(2), 1, 7, vocal_key},
       {},
       "No plugin in slot 2 of Vocal"},
      {"mix of a control strip", t::StripSend{who(6)}, {}, "Drums is a control strip"},
      {"marker", t::Marker{}, {}, "Nothing is recording"},
      {"stop the player", t::Player{proto::Player::Stop}, {}, "Nothing is playing"},
      {"play passes", t::Player{proto::Player::PlayPause}, {}, "ok"},
      {"cue, no link",
       t::Cue{proto::CueAction::Play},
       {},
       "No Tessarine device: add one in Settings \u203a Devices"},
      {"console-wide", t::ClearSolo{}, {}, "ok"},
  };
  // Both the outcome and, on success, the target itself are checked. A refused row stops at its
  // text, since there is no target to compare.
  for (const auto& c : cases) {
    std::optional<StripId> sel;
    if (c.selected) sel = StripId{*c.selected};
    const auto r = resolve(s, sel, c.target);
    EXPECT_EQ(result(r), c.want) << c.why;
    if (r) {
      // Without `to`, the row's own target is expected back with its strip filled in: the strip it
      // names, else the selection, else a default id. So SlotOn for strip 2 must come back as
      // SlotOn for strip 2.
      EXPECT_EQ(
          *r, c.to.value_or(c.target.with_who(c.target.strip().value_or(sel.value_or(StripId{})))))
          << c.why;
    }
  }
  // The console on its secondary input: a Follow strip now needs a primary route.
  run(s, proto::cmd::SetInputSlot{proto::InputSlot::Secondary});
  // Bass has no input connection on the desk, so the switch back to primary is refused.
  EXPECT_EQ(result(resolve(s, {}, t::InputAB{who(3)})), "Bass has no primary input");
  // The same target was refused in the table with "Vocal has no secondary input". From the
  // secondary side the switch leads to the primary route, which Vocal has.
  EXPECT_EQ(result(resolve(s, {}, t::InputAB{who(2)})), "ok");
}

// The link state is built up step by step, and each expectation depends on the changes before it,
// so the order matters.
TEST(Resolve, CueLinkChoice) {
  auto s = desk();
  s.links = {proto::LinkConfig{.id = 1}, proto::LinkConfig{.id = 2}};
  s.link_status = {proto::LinkStatus{.id = 1}, proto::LinkStatus{.id = 2}};
  // Two links are configured and have a status, but neither has a peer, which counts as nobody
  // being connected.
  EXPECT_EQ(cue_link(s, proto::CueAction::StopAll).error(), "No Vantorell is connected");
  // A peer that doesn't offer control changes the refusal: it is now named in the text.
  s.link_status[0].peer = "Far";
  EXPECT_EQ(cue_link(s, proto::CueAction::StopAll).error(),
            "Far can't be controlled: update Vantorell");
  s.link_status[1].peer = "Near";
  s.link_status[1].control = true;
  s.link_status[1].cue =
      proto::CueStatus{.number = 4, .selected = true, .selected_plays = true, .fresh = true};
  // Link 1 still has a peer without control, so the choice must pass over it. The value is the
  // link's id, 2, and not its position in the list, which is 1.
  EXPECT_EQ(cue_link(s, proto::CueAction::StopAll).value(), 2u);
  // The chosen link's cue is selected and playing, which lights the Play target.
  EXPECT_TRUE(is_on(s, Ui{}, t::Cue{proto::CueAction::Play}));
}

// Mute and solo are set through commands, while the screen's side is set directly in `ui`. The
// `here` checks change `ui` as they go, so they can't be reordered freely.
TEST(IsOnAndHere, Table) {
  auto s = desk();
  run(s, proto::cmd::SetLevels{StripId{2}, std::nullopt, true, std::nullopt});
  run(s, proto::cmd::Solo{StripId{1}, true});
  Ui ui;
  ui.spill = StripId{6};
  ui.view = settings::View::Layout;
  ui.layout_tab = settings::LayoutTab::Automix;
  EXPECT_TRUE(is_on(s, ui, t::Mute{who(2)}));
  EXPECT_FALSE(is_on(s, ui, t::Mute{proto::who::Selected{}})) << "callers pass resolved targets";
  EXPECT_FALSE(is_on(s, ui, t::Mute{who(99)}));
  EXPECT_TRUE(is_on(s, ui, t::Solo{who(1)}));
  EXPECT_TRUE(is_on(s, ui, t::ClearSolo{}));
  EXPECT_TRUE(is_on(s, ui, t::SlotOn{who(2), 1})) << "the test delay is always on";
  EXPECT_TRUE(is_on(s, ui, t::SlotOn{who(2), 2}));
  // Vocal's first slot is empty, and an empty slot isn't lit.
  EXPECT_FALSE(is_on(s, ui, t::SlotOn{who(2), 0}));
  EXPECT_TRUE(is_on(s, ui, t::Spill{who(6)}));
  EXPECT_TRUE(is_on(s, ui, t::EndSpill{}));
  EXPECT_FALSE(is_on(s, ui, t::InputAB{who(2)}));
  EXPECT_FALSE(here(ui, t::Screen{proto::Screen::Layout})) << "the Automix tab is not Layout";
  EXPECT_TRUE(here(ui, t::Screen{proto::Screen::Automix}));
  EXPECT_FALSE(here(ui, t::Layer{proto::layer_to::Layer{0}, false})) << "a spill is shown";
  ui.spill.reset();
  // The same target was refused two lines up; only the spill stood in its way.
  EXPECT_TRUE(here(ui, t::Layer{proto::layer_to::Layer{0}, false}));
  ui.linked = false;
  // The layer is still the one on screen, but this target also moves the surfaces, and with the
  // link off being on screen isn't enough.
  EXPECT_FALSE(here(ui, t::Layer{proto::layer_to::Layer{0}, true}));
  ui.view = settings::View::Edit;
  ui.selected = StripId{2};
  ui.section = settings::section::Insert{2};
  // The view, the selected strip and the open section must agree with the page. Section and page
  // both count slots from zero.
  EXPECT_TRUE(here(ui, t::Page{who(2), proto::page::Slot{2}}));
  EXPECT_FALSE(here(ui, t::Page{who(2), proto::page::Slot{1}}));
  // Strip 2 is selected, yet a `Selected` page isn't matched: `here` wants the strip named, as
  // `is_on` does.
  EXPECT_FALSE(here(ui, t::Page{proto::who::Selected{}, proto::page::Slot{2}}));
}

}  // namespace
}  // namespace ui::soft
