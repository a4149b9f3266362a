// A device's aliases section on the Settings screen alone on the fake page: the editors' alerts,
// the range editor, console links and the address search on the manual UI clock.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::settings_screen {
namespace {

using namespace std::chrono_literals;
using proto::AliasRange;
using proto::DeviceAlias;
using proto::Ipv4;
namespace cmd = proto::cmd;
using Strings = std::vector<std::string>;
using Commands = std::vector<proto::Command>;
using testing::in_patch;
using testing::out_patch;

// A card with 16 inputs and 8 outputs, A on inputs 1-4 and B on 5-8.
proto::MixerState card() {
  // Inputs 9-16 and all 8 outputs belong to no alias here, so tests can grow, move or add aliases
  // without first making room.
  proto::MixerState s;
  s.devices = {{"card", "Card"}};
  s.device = proto::DeviceInfo{"card", "Card"};
  s.device_state = proto::device_state::Open{48000, 16, 8, 64};
  // Alias ranges count channels from 1 and include both ends, inputs before outputs; nullopt means
  // the alias has none of that kind.
  s.aliases = {DeviceAlias{1, "card", "A", AliasRange{1, 4}, std::nullopt},
               DeviceAlias{2, "card", "B", AliasRange{5, 8}, std::nullopt}};
  return s;
}

// Fixture that drives the Devices tab as a user would: it finds elements by selector, dispatches
// events and settles, so the next query sees the redrawn page. The tests pair it with echo(),
// after which the state reflects the commands sent, and with now(), which replaces the state as
// another client's change would.
struct AliasDesk : testing::SettingsScreenDesk {
  void devices(proto::MixerState s) { tab(std::move(s), settings::SettingsPart::Devices); }
  // The range box `caption` of the n-th editor.
  void open_range(std::size_t n, const std::string& caption) {
    // n counts from 0 over the editors in page order, so 0 is the first alias.
    shell.dispatch(shell.query_all(pick_sel(caption) + " .popup-button-container button").at(n),
                   "click");
    settle();
  }
  // Takes the channel number as shown to the user, from 1, while the cells are indexed from 0. Two
  // taps make a range; the first merely marks one end.
  void tap(std::uint16_t channel) {
    shell.dispatch(shell.query_all(".cv-alias-grid .cv-cell").at(channel - 1u), "click");
    settle();
  }
  // The class strings in channel order: cells()[4] describes channel 5.
  std::vector<std::string> cells() {
    std::vector<std::string> out;
    for (auto id : shell.query_all(".cv-alias-grid .cv-cell"))
      out.push_back(*shell.attribute(id, "class"));
    return out;
  }
  // The label must match the whole text. A miss records a failure without stopping the test and
  // returns an empty id.
  vdom::wire::NodeId button(const std::string& sel, const std::string& label) {
    for (auto id : shell.query_all(sel + " button"))
      if (shell.text(id) == label) return id;
    ADD_FAILURE() << "no button " << label;
    return {};
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : values->engine.notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

TEST_F(AliasDesk, EditorsAddAndRemove) {
  auto s = card();
  // A on input 3 alone leaves inputs 1-2 free below it, 4 between the aliases and 9-16 above. The
  // add further down must take 1-2, the first free run, although 9-16 is longer.
  s.aliases[0].inputs = AliasRange{3, 3};
  // Patch channels count from 0, unlike alias ranges: channel 2 is input 3, the one channel A
  // covers.
  s.connections = {in_patch(7, "card", 2)};
  devices(s);
  EXPECT_EQ(texts(pick_sel("Inputs") + " button"), (Strings{"3 (1 in)", "5\u20138 (4 in)"}));
  EXPECT_EQ(texts(pick_sel("Outputs") + " button"), (Strings{"\u2014", "\u2014"}));
  EXPECT_EQ(options("Console"), (Strings{"None"})) << "a card is no network endpoint";
  EXPECT_EQ(hint(button(".cv-alias-head", "Inputs")),
            "Every input of this device: meters, gain and 48V");
  EXPECT_EQ(hint(button(".cv-pane-sec", "Remove")),
            "Unpatches its channels and takes its outputs out of their groups");

  // Add: the first free inputs, then the outputs once the inputs are full.
  click_text(".cv-alias-head button", "+ Add alias");
  EXPECT_EQ(echo(), (Commands{cmd::SetAliases{
                        {s.aliases[0], s.aliases[1],
                         DeviceAlias{3, "card", "Alias 3", AliasRange{1, 2}, std::nullopt}}}}));

  // Remove with the one patch on its channel.
  click_text(".cv-pane-sec button", "Remove");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Remove A?");
  EXPECT_EQ(shown_alert()->content,
            "1 patch on its channels is removed, and its outputs leave their delay groups.");
  answer(alert::AlertResult::Yes);
  const auto out = echo();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], proto::Command{cmd::Disconnect{proto::ConnId{7}}});
  // The groups command is sent even though this test sets up no delay group.
  EXPECT_TRUE(std::holds_alternative<cmd::SetGroups>(out[1]));
  EXPECT_EQ(texts(pick_sel("Inputs") + " button"), (Strings{"5\u20138 (4 in)", "1\u20132 (2 in)"}));

  // Removing while the aliases change underneath: nothing is sent.
  click_text(".cv-pane-sec button", "Remove");
  auto other = state;
  // A was removed above, so index 0 is now B, the alias in question. A new name alone, with the
  // same channels, is enough to void the answer.
  other.aliases[0].name = "Renamed";
  now(other);
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(notices().back(), "The aliases changed meanwhile: nothing was changed");

  // Every channel in an alias, or none known yet: the add button says why it is off.
  auto full = card();
  full.aliases = {DeviceAlias{1, "card", "A", AliasRange{1, 16}, AliasRange{1, 8}}};
  now(full);
  EXPECT_TRUE(shell.attribute(button(".cv-alias-head", "+ Add alias"), "disabled").has_value());
  EXPECT_EQ(hint(button(".cv-alias-head", "+ Add alias")), "Every channel is in an alias");
  // A closed device has no channel counts, so the hint changes from "all taken" to "not known
  // yet".
  full.device_state = proto::device_state::Closed{};
  full.aliases.clear();
  now(full);
  EXPECT_EQ(hint(button(".cv-alias-head", "+ Add alias")),
            "Its channels are known once it is open");
  EXPECT_EQ(hint(button(".cv-alias-head", "Inputs")), "Its inputs are known once it is open");
}

TEST_F(AliasDesk, FirstAliasAsksForWhatItHides) {
  auto s = card();
  s.aliases.clear();
  // 20 inputs are more than the 16 a first alias takes, so inputs 17-20 stay outside it.
  s.device_state = proto::device_state::Open{48000, 20, 8, 64};
  // The new alias takes inputs 1-16: an input past it and every output are hidden.
  s.connections = {in_patch(6, "card", 3), in_patch(7, "card", 17), out_patch(8, "card", 3)};
  proto::DelayGroup g;
  // Counted from 0, this is output 3. The patches are on input 4, which the alias covers, and on
  // input 18 and output 4, which it doesn't: hence 2 patches and 1 group output in the question.
  g.outputs = {{"card", 2}};
  s.groups = {g};
  devices(s);
  EXPECT_EQ(texts(".cv-device-pane .cv-pane-sec").size(), 0u);
  click_text(".cv-alias-head button", "+ Add alias");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->content,
            "From now on only this device's aliases are shown. 2 patches and 1 group output on "
            "channels outside it are removed.");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());

  // Answered after a patch it counted was moved inside the alias: that one stays.
  click_text(".cv-alias-head button", "+ Add alias");
  ASSERT_TRUE(shown_alert());
  auto moved = state;
  // Channel 1 is input 2, inside 1-16. What to drop is worked out from the state at the time of
  // the answer, not from the count in the question, so patch 7 survives and only 8 is
  // disconnected.
  moved.connections[1] = in_patch(7, "card", 1);
  now(moved);
  answer(alert::AlertResult::Yes);
  auto out = echo();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], proto::Command{cmd::Disconnect{proto::ConnId{8}}});
  EXPECT_TRUE(std::holds_alternative<cmd::SetGroups>(out[1]));
  // The alias list goes last, after the patches and group outputs it would hide are gone.
  EXPECT_EQ(out[2], (proto::Command{cmd::SetAliases{
                        {DeviceAlias{1, "card", "Alias 1", AliasRange{1, 16}, std::nullopt}}}}));

  // Answered after another client gave the device its first alias: nothing is sent.
  s.connections = {in_patch(7, "card", 17)};
  // Goes back to a device without aliases; the patch on input 18 makes the add ask again.
  now(s);
  click_text(".cv-alias-head button", "+ Add alias");
  ASSERT_TRUE(shown_alert());
  auto other = state;
  other.aliases = {DeviceAlias{1, "card", "Theirs", AliasRange{17, 20}, std::nullopt}};
  now(other);
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(notices().back(), "The aliases changed meanwhile: nothing was changed");
}

TEST_F(AliasDesk, RangeEditor) {
  auto s = card();
  // Inputs 1 and 2, both A's: the two patches the move question counts.
  s.connections = {in_patch(1, "card", 0), in_patch(2, "card", 1)};
  devices(s);
  open_range(0, "Inputs");
  ASSERT_TRUE(shell.query(".cv-alias-range"));
  EXPECT_EQ(texts(".cv-alias-range .cv-strip-title"), (Strings{"A inputs"}));
  ASSERT_EQ(cells().size(), 16u);
  // "lit" marks the alias's own channels, "dim" those another alias holds. Dim cells can still be
  // tapped, which is how B gets pushed aside.
  EXPECT_EQ(cells()[0], "cv-cell lit");
  EXPECT_EQ(cells()[4], "cv-cell dim");
  // Tapping 5 then 8 moves B aside to A's old place: the move question.
  tap(8);
  EXPECT_EQ(cells()[7], "cv-cell cv-cell-first dim");
  EXPECT_EQ(texts(".cv-alias-range .cv-tile-caption"), (Strings{"Tap the last channel"}));
  // The ends can be tapped in either order: 8 then 5 gives 5-8.
  tap(5);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Move A's inputs from 1\u20134 to 5\u20138?");
  EXPECT_EQ(shown_alert()->content,
            "2 patches can go with it. B moves to 1\u20134. Change leaves them on the device's "
            "channels.");
  EXPECT_EQ(shown_alert()->no, "Change");
  // No is the "Change" button here, not a cancel: the ranges still change, but the patches stay on
  // inputs 1 and 2.
  answer(alert::AlertResult::No);
  auto want = state.aliases;
  // A and B are both four channels wide, so they swap places. Inputs 1-8 stay covered, so no
  // Disconnect goes along.
  want[0].inputs = AliasRange{5, 8};
  want[1].inputs = AliasRange{1, 4};
  EXPECT_EQ(echo(), (Commands{cmd::SetAliases{want}})) << "nothing is orphaned";
  EXPECT_TRUE(shell.query(".cv-alias-range")) << "the editor stays open";
  EXPECT_EQ(cells()[4], "cv-cell lit");

  // The same question answered after another client moved the aliases: nothing.
  tap(1);
  tap(4);
  ASSERT_TRUE(shown_alert());
  auto moved = state;
  // The renamed alias is B, not the one being edited: a change to either voids the answer.
  moved.aliases[1].name = "Bee";
  now(moved);
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(notices().back(), "The aliases changed meanwhile: nothing was changed");

  // No room: a notice and nothing sent; None is disabled without outputs.
  auto tight = card();
  // B needs 14 channels in a row. With A on 2-4, only input 1 and the 12 inputs 5-16 are left, so
  // B fits nowhere.
  tight.aliases[1].inputs = AliasRange{3, 16};
  tight.aliases[0].inputs = AliasRange{1, 1};
  now(tight);
  tap(2);
  tap(4);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(notices().back(), "No room for B");
  EXPECT_TRUE(shell.attribute(*shell.query(".cv-strip-path button"), "disabled").has_value());

  // A touch beside the box keeps it, a mouse click closes it (once it has been up 300 ms).
  loop.advance(std::chrono::milliseconds(300));
  settle();
  press(".cv-strip-modal", "touch");
  EXPECT_TRUE(shell.query(".cv-alias-range"));
  // A press inside the box is not one beside it, even with the mouse.
  press(".cv-alias-range", "mouse");
  EXPECT_TRUE(shell.query(".cv-alias-range"));
  press(".cv-strip-modal", "mouse");
  EXPECT_FALSE(shell.query(".cv-alias-range"));
}

TEST_F(AliasDesk, OutputCutAsksAndDropsFirst) {
  auto s = card();
  s.aliases = {DeviceAlias{1, "card", "A", std::nullopt, AliasRange{1, 4}}};
  // Counted from 0, these are outputs 3 and 4, and the group output below is output 4. Cutting A
  // from 1-4 to 1-2 uncovers them all.
  s.connections = {out_patch(1, "card", 2), out_patch(2, "card", 3)};
  proto::DelayGroup g;
  g.outputs = {{"card", 3}};
  s.groups = {g};
  devices(s);
  open_range(0, "Outputs");
  tap(1);
  tap(2);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Change A's outputs?");
  EXPECT_EQ(shown_alert()->content,
            "2 patches and 1 group output on the channels it no longer covers are removed.");
  answer(alert::AlertResult::Yes);
  const auto out = echo();
  // Two disconnects, the groups, then the aliases: everything on the lost channels is dropped
  // before the range shrinks.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], proto::Command{cmd::Disconnect{proto::ConnId{1}}});
  EXPECT_EQ(out[1], proto::Command{cmd::Disconnect{proto::ConnId{2}}});
  EXPECT_TRUE(std::holds_alternative<cmd::SetGroups>(out[2]));
  EXPECT_EQ(state.aliases[0].outputs, (std::optional<AliasRange>{AliasRange{1, 2}}));
}

// An endpoint with a native block; alias "Stage" on its inputs 1-8.
proto::MixerState network() {
  proto::MixerState s;
  proto::AoipConfig e;
  e.id = 1;
  e.format = proto::AoipFormat::Native;
  // The channel counts must agree with the open device state below: 16 inputs, 2 outputs.
  e.native_rx = 16;
  e.native_tx = 2;
  e.iface = Ipv4::of(10, 0, 0, 2);
  // The name in this subscription reappears in the preamp link expected once a console is picked.
  e.native_subs = {proto::NativeSub{1, "WING-Card", "1"}};
  s.endpoints = {e};
  s.network.ifaces = {{"eth0", Ipv4::of(10, 0, 0, 2), false}};
  s.device = e.device();
  s.device_state = proto::device_state::Open{48000, 16, 2, 64};
  s.aliases = {DeviceAlias{1, "aoip:1", "Stage", AliasRange{1, 8}, std::nullopt}};
  return s;
}

TEST_F(AliasDesk, ConsoleByAddressAndLink) {
  devices(network());
  choose("Console", "Address\u2026");
  EXPECT_EQ(texts(".cv-pane-sec .cv-pick-value"), (Strings{"Type the console's control address"}));
  // Replaces the field's whole text in one input event, so each call stands for one edit.
  const auto address = [&](const std::string& t) {
    vdom::wire::EventData d;
    d.value = t;
    shell.dispatch(shell.query_all(".cv-pane-sec input").at(1), "input", d);
    settle();
  };
  address("8.8.8.8");
  EXPECT_EQ(texts(".cv-pane-sec .cv-pick-value"), (Strings{"Not a local network address"}));
  address("10.0.0.");
  address("10.0.0.5");
  loop.advance(600ms);
  settle();
  // Each edit restarts the one-second wait. The previous address had waited 600 ms; without the
  // restart its search would go out 400 ms into the next advance.
  address("10.0.0.50");
  loop.advance(999ms);
  settle();
  EXPECT_TRUE(sent().empty());
  loop.advance(1ms);
  settle();
  // Reading sent() also takes the commands out, so the echo() after the pick returns the link
  // alone.
  EXPECT_EQ(sent(), (Commands{cmd::FindConsole{Ipv4::of(10, 0, 0, 50)}}));
  EXPECT_EQ(texts(".cv-pane-sec .cv-pick-value"),
            (Strings{"Asking 10.0.0.50\u2026 no answer yet"}));
  // The console answers; picking it links the alias at the typed address.
  auto s = state;
  s.consoles = {proto::ConsoleInfo{"W1", "FOH Wing", "wing", "3.0", Ipv4::of(10, 0, 0, 50)}};
  now(s);
  EXPECT_EQ(texts(".cv-pane-sec .cv-pick-value"),
            (Strings{"Found FOH Wing: pick it under Console"}));
  choose("Console", "FOH Wing");
  EXPECT_EQ(echo(), (Commands{cmd::SetPreampLinks{
                        {proto::PreampLink{1, "W1", "FOH Wing", proto::Card::Mod, "WING-Card",
                                           Ipv4::of(10, 0, 0, 50), true, false}}}}));
  EXPECT_EQ(shown("Console"), "FOH Wing");
  EXPECT_EQ(texts(".cv-pane-sec .cv-pick-value"), (Strings{"Offline at 10.0.0.50"}));
  choose("Mode", "Watch");
  // Called for its effect: it brings the mode change into the state read next and clears it from
  // the commands the last check compares.
  echo();
  EXPECT_FALSE(state.preamp_links[0].writes);
  choose("Console", "None");
  // The command carries the full list of links, so unlinking the only alias sends an empty one.
  EXPECT_EQ(echo(), (Commands{cmd::SetPreampLinks{{}}}));
}

}  // namespace
}  // namespace ui::settings_screen
