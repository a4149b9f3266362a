// The Devices and Delay Groups tabs on the Settings screen alone on the fake page, against a mirror
// fed with the engine's own deltas; the UI clock moved by hand.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::settings_screen {
namespace {

using namespace std::chrono_literals;
using proto::DeviceInfo;
using testing::out_patch;
namespace ds = proto::device_state;
namespace cmd = proto::cmd;

// Expected commands build their followers with this helper too, since whole records are compared:
// a follower with another clock mode would make the comparison fail.
proto::Secondary page_follower(std::string id, std::string name) {
  return proto::Secondary{DeviceInfo{std::move(id), std::move(name)}, proto::Clock::DriftCorrected};
}

// A master card, an open follower and a closed one.
proto::MixerState console() {
  proto::MixerState s;
  // "off" is missing from this list although it is a follower below, so the page has to show a
  // follower whose device is gone. "spare" and "in" are present but unused, which makes them
  // candidates for the add popup.
  s.devices = {{"card", "Card"}, {"mic", "Mic"}, {"spare", "Spare"}, {"in", "Line In"}};
  s.device = DeviceInfo{"card", "Card"};
  // The order is rate, inputs, outputs, frames: this one reads "44.1 kHz · 256 frames · 2 in / 8
  // out" on the page.
  s.device_state = ds::Open{44100, 2, 8, 256};
  s.secondaries = {page_follower("mic", "Mic"), page_follower("off", "Off")};
  // The two 64s are frames: 64 / 44.1 = 1.45 ms, the "+1.5 ms" in and out that the lock line shows
  // in RowsAndSelection.
  s.secondary_states = {proto::SecondaryState{"mic", ds::Open{44100, 2, 2, 64}, 64, 64},
                        proto::SecondaryState{"off", ds::Lost{"unplugged"}, 0, 0}};
  return s;
}

struct DevicesDesk : testing::SettingsScreenDesk {
  std::string cls(const std::string& selector) {
    const auto id = shell.query(selector);
    return id ? shell.attribute(*id, "class").value_or("") : "<none>";
  }
};

// One walk through the tab: the boxes and the selection nobody clicked, then a follower's pane and
// its edits, then its lock line from the meters, and last the page with no device at all.
TEST_F(DevicesDesk, RowsAndSelection) {
  tab(console(), settings::SettingsPart::Devices);
  EXPECT_EQ(texts(".cv-device-box .cv-device-name"),
            (std::vector<std::string>{"Card", "Mic", "Off"}));
  EXPECT_EQ(
      texts(".cv-device-box .cv-device-sub"),
      (std::vector<std::string>{"Master \u00b7 Audio interface", "Follower \u00b7 Audio interface",
                                "Follower \u00b7 Audio interface"}));
  // ASSERT rather than EXPECT, because [0] below would index an empty vector if no status line was
  // rendered.
  ASSERT_EQ(texts(".cv-device-status .cv-status-text").size(), 3u);
  EXPECT_EQ(texts(".cv-device-status .cv-status-text")[0],
            "Open \u00b7 44.1 kHz \u00b7 256 frames \u00b7 2 in / 8 out");
  std::vector<std::string> lamps;
  for (auto id : shell.query_all(".cv-device-status .cv-lamp"))
    lamps.push_back(*shell.attribute(id, "class"));
  // Lamps come in box order: Card and Mic are open, Off is lost and so gets the fault lamp.
  EXPECT_EQ(lamps, (std::vector<std::string>{"cv-lamp on", "cv-lamp on", "cv-lamp fault"}));
  // Nothing has been clicked yet, so the selection falls to the master.
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Card"}));
  EXPECT_EQ(texts(".cv-device-pane .cv-device-head .cv-device-name"),
            (std::vector<std::string>{"Card"}));
  // The master offers the open follower, the backup every follower.
  EXPECT_EQ(options("Master"), (std::vector<std::string>{"Card", "Mic"}));
  // "Off" is lost and still offered here, while the Master list above leaves it out: a clock can't
  // be handed over to a closed device, but a backup may be named ahead of time.
  EXPECT_EQ(options("Backup"), (std::vector<std::string>{"None", "Mic", "Off"}));

  click_text(".cv-device-box .cv-device-name", "Mic");
  // The selection is kept in the settings by device id, not by the name that was clicked.
  EXPECT_EQ(values->settings.field<&settings::Settings::settings_device>().peek(), "mic");
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Mic"}));
  EXPECT_EQ(texts(".cv-device-pane .cv-device-lines .label")[0],
            "Open \u00b7 44.1 kHz \u00b7 64 frames \u00b7 2 in / 2 out");
  // The edit goes to the selected follower, "mic", and not to the master whose buffer the page
  // showed before the click.
  choose("Buffer", "128");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetDeviceBlock{
                        "mic", proto::DeviceBlock{proto::device_block::Frames{128}}}}));
  choose("Backup", "Mic");
  // sent() holds only what went out since the last call, so the buffer command checked above
  // doesn't appear again.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetBackupClock{std::string("mic")}}));

  // The meter copy: a lock line four times a second at most, and only on change.
  proto::Meters m;
  proto::DeviceMeter dm;
  dm.id = "mic";
  dm.lock = proto::Lock::Locked;
  // Shown with a sign and one decimal: 1.23 becomes "+1.2 ppm".
  dm.ppm = 1.23f;
  dm.slips = 2;
  m.devices = {dm};
  values->engine.meters.set(m);
  settle();
  // A full quarter second, so the next copy of the meters is due; the first line of the pane then
  // turns from the open line into the lock line.
  loop.advance(250ms);
  settle();
  EXPECT_EQ(texts(".cv-device-pane .cv-device-lines .label")[0],
            "Locked \u00b7 +1.2 ppm \u00b7 2 slips \u00b7 in +1.5 ms \u00b7 out +1.5 ms");

  // The follower states are left in place on purpose of the check: boxes come from the master and
  // the follower list, and a state without a follower must not bring one up.
  auto empty = console();
  empty.device.reset();
  empty.secondaries.clear();
  now(empty);
  EXPECT_TRUE(shell.query_all(".cv-device-box").empty());
  EXPECT_EQ(texts(".cv-device-empty"), (std::vector<std::string>{"No devices yet: + Add device"}));
}

// The step is whole milliseconds, 1000 / 30 = 33, so thirty steps cover 990 ms. That holds three
// or four quarter-second ticks depending on where the first one falls, hence the bounds of 3 and
// 4.
TEST_F(DevicesDesk, MetersAtThirtyHertzRenderThePaneFourTimesASecond) {
  tab(console(), settings::SettingsPart::Devices);
  click_text(".cv-device-box .cv-device-name", "Mic");
  const auto line = [&] { return texts(".cv-device-pane .cv-device-lines .label").at(0); };
  std::size_t changes = 0;
  std::string last = line();
  for (int i = 0; i < 30; ++i) {
    proto::Meters m;
    proto::DeviceMeter dm;
    dm.id = "mic";
    dm.lock = proto::Lock::Locked;
    // A new value at each step, so the throttle alone can keep the line from changing.
    dm.ppm = static_cast<float>(i);
    m.devices = {dm};
    values->engine.meters.set(m);
    loop.advance(1000ms / 30);
    settle();
    changes += line() != last;
    last = line();
  }
  EXPECT_LE(changes, 4u);
  EXPECT_GE(changes, 3u);
}

TEST_F(DevicesDesk, AddDevicePopupClosesOnAMouseClickOutsideOnly) {
  auto s = console();
  // Drops "off" and its state together, leaving Mic as the one follower; the expected list after
  // the add is then just Mic and Spare.
  s.secondaries.pop_back();
  s.secondary_states.pop_back();
  // An input-only device must still be offered: "Line In" is among the tiles below. Card and Mic
  // are not, being in use already.
  s.input_only = {"in"};
  tab(s, settings::SettingsPart::Devices);
  click_text("button", "+ Add device");
  ASSERT_TRUE(shell.query(".cv-strip-modal"));
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  loop.advance(std::chrono::milliseconds(300));
  settle();
  EXPECT_EQ(texts(".cv-strip-tiles .cv-strip-tile-name"),
            (std::vector<std::string>{"Spare", "Line In", "Native", "AES67", "AVB", "Tessarine"}));
  press(".cv-strip-modal", "touch");
  EXPECT_TRUE(shell.query(".cv-strip-modal")) << "a touch tap outside keeps it";
  press(".cv-strip-browser", "mouse");
  EXPECT_TRUE(shell.query(".cv-strip-modal")) << "a click inside the box does nothing";
  press(".cv-strip-modal", "mouse");
  EXPECT_FALSE(shell.query(".cv-strip-modal"));

  click_text("button", "+ Add device");
  click_text(".cv-strip-tile .cv-strip-tile-name", "Spare");
  // The new follower goes to the end of the list, and the rest is sent along unchanged because the
  // command replaces the whole list.
  auto want = s.secondaries;
  want.push_back(page_follower("spare", "Spare"));
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetSecondaries{want}}));
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  // Adding a device also selects it, so its pane is open straight away.
  EXPECT_EQ(values->settings.field<&settings::Settings::settings_device>().peek(), "spare");
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Spare"}));
}

// Removes the master with a follower to take the clock, waits `wait`, then the engine's
// answer arrives; what the page sent then.
std::vector<proto::Command> remove_master(DevicesDesk& d, task::Duration wait) {
  auto s = console();
  proto::LinkConfig link;
  link.id = 5;
  link.ins = 2;
  s.links = {link};
  // Placed second, so the order is mic, link:5, off, spare. Mic stays first and takes the clock;
  // the link is then the first one left, and the page has to pass over it when it picks a backup.
  s.secondaries.insert(s.secondaries.begin() + 1, page_follower("link:5", "Tessarine 5"));
  s.secondaries.push_back(page_follower("spare", "Spare"));
  // Spare is open while "off", which comes before it, is lost. That "off" still becomes the backup
  // shows that order decides, not the open state.
  s.secondary_states.push_back(proto::SecondaryState{"spare", ds::Open{44100, 2, 2, 64}, 0, 0});
  proto::DelayGroup g;
  // One output on the card and one on the mic: removing the card must take the first and keep the
  // second.
  g.outputs = {{"card", 0}, {"mic", 1}};
  s.groups = {g};
  d.tab(s, settings::SettingsPart::Devices);
  d.click_text("button", "Remove");
  EXPECT_TRUE(d.shown_alert());
  // ASSERT_TRUE works only in functions returning void, so this return is what keeps the lines
  // below from reading an alert that isn't there.
  if (!d.shown_alert()) return {};
  EXPECT_EQ(d.shown_alert()->title, "Remove Card?");
  EXPECT_EQ(d.shown_alert()->content,
            "Mic becomes the master (one dropout). It isn't used any more.");
  d.answer(alert::AlertResult::Yes);
  // Only the handover goes out at first. The removal itself waits until the mirror shows the old
  // master as a follower.
  EXPECT_EQ(d.sent(), (std::vector<proto::Command>{cmd::MakeMaster{"mic"}}));
  d.loop.advance(wait);
  d.settle();
  auto after = d.state;
  // The answer as the page will see it: Mic is the master and no longer a follower, and the card
  // has joined the followers. Only then can the card be taken out of that list.
  after.device = DeviceInfo{"mic", "Mic"};
  after.secondaries = {page_follower("card", "Card"), page_follower("link:5", "Tessarine 5"),
                       page_follower("off", "Off"), page_follower("spare", "Spare")};
  after.secondary_states = {proto::SecondaryState{"card", ds::Open{44100, 2, 8, 256}, 0, 0},
                            proto::SecondaryState{"spare", ds::Open{44100, 2, 2, 64}, 0, 0}};
  d.now(after);
  return d.sent();
}

// Exactly 10000 ms still counts as in time; the next test goes one millisecond further and expects
// nothing to be sent.
TEST_F(DevicesDesk, RemovingTheMasterFinishesOnceItFollowsWithinTenSeconds) {
  proto::DelayGroup g;
  // What is left of the group once the card's output is taken out.
  g.outputs = {{"mic", 1}};
  // The backup: the first remaining follower that can hold a clock (past the link), open or not.
  EXPECT_EQ(remove_master(*this, 10000ms),
            (std::vector<proto::Command>{
                cmd::SetSecondaries{{page_follower("link:5", "Tessarine 5"),
                                     page_follower("off", "Off"), page_follower("spare", "Spare")}},
                cmd::SetGroups{{g}}, cmd::SetBackupClock{std::string("off")}}));
}

TEST_F(DevicesDesk, RemovingTheMasterGivesUpAfterTenSeconds) {
  EXPECT_TRUE(remove_master(*this, 10001ms).empty());
}

TEST_F(DevicesDesk, GroupOutputsTapsAndRuns) {
  auto s = console();
  proto::DelayGroup a, b;
  a.name = "Wedges";
  // "gone" names a device nobody has. Its output gets no cell, yet each edit below must carry it
  // along until it is forgotten.
  a.outputs = {{"card", 4}, {"gone", 0}};
  // Without a name it is shown by its place, as "Group 2"; the Main entry comes ahead of both and
  // isn't in the list of groups.
  b.outputs = {{"card", 3}};
  s.groups = {a, b};
  tab(s, settings::SettingsPart::Groups);
  EXPECT_EQ(texts(".cv-device-box .cv-device-name"),
            (std::vector<std::string>{"Main", "Wedges", "Group 2"}));
  click_text(".cv-device-box .cv-device-name", "Wedges");
  // Cells come in page order: 0 to 7 are the card's outputs, 8 and 9 the mic's.
  const auto cells = [&] {
    std::vector<std::string> out;
    for (auto id : shell.query_all(".cv-group-grid .cv-cell"))
      out.push_back(*shell.attribute(id, "class"));
    return out;
  };
  // The cells are queried afresh for each tap, since the settle after the one before may have
  // rendered new ones.
  const auto tap = [&](std::size_t i) {
    shell.dispatch(shell.query_all(".cv-group-grid .cv-cell").at(i), "click");
    settle();
  };
  ASSERT_EQ(cells().size(), 8u + 2u) << "the card's 8 and the mic's 2";
  // Dim means another group has the output (card 3 is in Group 2); lit means it is in the selected
  // one.
  EXPECT_EQ(cells()[3], "cv-cell dim");
  EXPECT_EQ(cells()[4], "cv-cell lit");
  EXPECT_EQ(texts(".cv-alias-head span.label"),
            (std::vector<std::string>{"1 more on a device that isn't open or is gone"}));

  tap(3);  // out of Group 2, into this one
  auto groups = state.groups;
  // An output belongs to one group at a time, so one command both adds it here and takes it from
  // Group 2. It is filed in channel order, with the missing device's output kept last.
  groups[0].outputs = {{"card", 3}, {"card", 4}, {"gone", 0}};
  groups[1].outputs = {};
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetGroups{groups}}));

  // A run tapped from 8 down to 2: the unlit cells come in.
  click_text("button", "Range");
  EXPECT_EQ(texts(".cv-range-step"), (std::vector<std::string>{"Tap the first output"}));
  tap(7);
  EXPECT_EQ(texts(".cv-range-step"), (std::vector<std::string>{"Tap the last output"}));
  EXPECT_EQ(cells()[7], "cv-cell cv-cell-first");
  tap(1);
  // Cells 7 and 1 span channels 1 to 7 although the higher end was tapped first. The first cell
  // was unlit, so the run adds: 3 and 4 were in already, the other five are new.
  groups[0].outputs = {{"card", 1}, {"card", 2}, {"card", 3}, {"card", 4},
                       {"card", 5}, {"card", 6}, {"card", 7}, {"gone", 0}};
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetGroups{groups}}));

  // A run from a lit cell takes out only the lit ones; a tap in another section restarts.
  click_text("button", "Range");
  tap(8);
  tap(2);
  EXPECT_TRUE(sent().empty()) << "the mic's section restarted the pick";
  tap(0);
  // The pick restarted at cell 2, which is lit, so the run over 0 to 2 removes: 1 and 2 go, and 0,
  // unlit before, stays out.
  groups[0].outputs = {{"card", 3}, {"card", 4}, {"card", 5},
                       {"card", 6}, {"card", 7}, {"gone", 0}};
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetGroups{groups}}));

  click_text("button", "Forget them");
  // The missing device's output is the last entry, so dropping the last one leaves the card's
  // five.
  groups[0].outputs.pop_back();
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetGroups{groups}}));
  EXPECT_TRUE(texts(".cv-alias-head span.label").empty());
}

TEST_F(DevicesDesk, LimiterEditsBuildOnEachOtherForASecond) {
  tab(console(), settings::SettingsPart::Groups);
  choose("Link", "Pairs");
  // Half a second is inside the hold, so the second edit starts from the first one's value, not
  // from the mirror's, which still says Mono.
  loop.advance(500ms);
  settle();
  choose("Release", "200 ms");
  proto::Limiter l;
  l.link = proto::LimiterLink::Pairs;
  const auto first = l;
  l.release_ms = 200;
  // Each command carries the whole limiter: the first has Pairs with the default release, the
  // second Pairs and 200 ms. Index 0 is the Main entry, selected by default.
  EXPECT_EQ(sent(),
            (std::vector<proto::Command>{cmd::SetLimiter{0, first}, cmd::SetLimiter{0, l}}));
  // Nothing comes back: the fields fall back exactly a second after the last edit.
  loop.advance(999ms);
  settle();
  // 1499 ms after the Link edit its value still stands: the later Release edit renewed the hold
  // for both fields.
  EXPECT_EQ(shown("Link"), "Pairs");
  EXPECT_EQ(shown("Release"), "200 ms");
  loop.advance(1ms);
  settle();
  EXPECT_EQ(shown("Link"), "Mono");
  EXPECT_EQ(shown("Release"), "100 ms");
}

// A link with 16 outputs, two patches and a group output past 8, an alias over 5 to 12.
proto::MixerState linked() {
  auto s = console();
  proto::LinkConfig l;
  l.id = 1;
  l.name = "Tessarine 1";
  l.ins = 2;
  l.outs = 16;
  s.links = {l};
  s.secondaries.push_back(page_follower("link:1", "Tessarine 1"));
  // Patches and group outputs count channels from 0, so with 8 outputs left the patches at 8 and
  // 12 and the group output at 10 are lost, while the patch at 2 stays. The alias range counts
  // from 1 and includes both ends: 5 to 12 becomes 5 to 8.
  s.connections = {out_patch(1, "link:1", 8), out_patch(2, "link:1", 12),
                   out_patch(3, "link:1", 2)};
  s.next_conn = 4;
  proto::DelayGroup g;
  g.outputs = {{"link:1", 10}};
  s.groups = {g};
  s.aliases = {proto::DeviceAlias{1, "link:1", "Back", std::nullopt, proto::AliasRange{5, 12}}};
  return s;
}

TEST_F(DevicesDesk, LinkOutputsCutAsksThenDropsWhatItLoses) {
  auto s = linked();
  tab(s, settings::SettingsPart::Devices);
  click_text(".cv-device-box .cv-device-name", "Tessarine 1");
  choose("Outputs", "8");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Outputs 16 \u2192 8?");
  EXPECT_EQ(
      shown_alert()->content,
      "2 patches and 1 group output on the channels past 8 are removed, and 1 alias is cut to "
      "fit. The device reopens (a short dropout).");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());

  choose("Outputs", "8");
  answer(alert::AlertResult::Yes);
  auto groups = s.groups;
  // The group loses its one output but stays in the list, as an empty group.
  groups[0].outputs.clear();
  auto aliases = s.aliases;
  aliases[0].outputs = proto::AliasRange{5, 8};
  auto links = s.links;
  links[0].outs = 8;
  // The order is compared as well: whatever uses the lost channels goes first, and the link
  // shrinks last.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{
                        cmd::Disconnect{proto::ConnId{1}}, cmd::Disconnect{proto::ConnId{2}},
                        cmd::SetGroups{groups}, cmd::SetAliases{aliases}, cmd::SetLinks{links}}));
}

TEST_F(DevicesDesk, ASessionLoadedBeforeTheAnswerKeepsItsPatches) {
  tab(linked(), settings::SettingsPart::Devices);
  click_text(".cv-device-box .cv-device-name", "Tessarine 1");
  choose("Outputs", "8");
  ASSERT_TRUE(shown_alert());
  // Another client loads a session: ids 1 and 2 now name patches to the card.
  auto loaded = linked();
  // The ids are the same as when the question was asked, but they now belong to other patches, so
  // a list of ids kept from that moment would cut the wrong ones.
  loaded.connections = {out_patch(1, "card", 0), out_patch(2, "card", 1)};
  now(loaded);
  answer(alert::AlertResult::Yes);
  // Only disconnects are ruled out; the answer may still send the link's new size and the other
  // cuts.
  for (const auto& c : sent()) EXPECT_FALSE(std::holds_alternative<cmd::Disconnect>(c));
}

TEST_F(DevicesDesk, GroupAndLinkNamesGoOutOnEveryKeystroke) {
  auto s = linked();
  proto::DelayGroup g;
  s.groups = {g};
  tab(s, settings::SettingsPart::Groups);
  click_text(".cv-device-box .cv-device-name", "Group 1");
  // The event carries the field's whole text, as a browser's input event does, so "Mo" is the
  // second keystroke and not an addition to "M".
  const auto type = [&](const std::string& t) {
    vdom::wire::EventData d;
    d.value = t;
    shell.dispatch(*shell.query(".cv-pick-field input"), "input", d);
    settle();
  };
  type("M");
  type("Mo");
  const auto sent_now = echo();
  ASSERT_EQ(sent_now.size(), 2u);
  EXPECT_EQ(std::get<cmd::SetGroups>(sent_now[1]).groups[0].name, "Mo");
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Mo"}));

  // Changes the tab through the setting, on the same page, so the mirror keeps the edits made so
  // far.
  values->settings.field<&settings::Settings::settings_part>().set(settings::SettingsPart::Devices);
  settle();
  click_text(".cv-device-box .cv-device-name", "Tessarine 1");
  type(" Vox ");
  type("   ");
  const auto links = echo();
  ASSERT_EQ(links.size(), 1u) << "a blank name is not sent";
  // The name goes out as typed, spaces included, so that a space typed between two words isn't
  // lost on the way.
  EXPECT_EQ(std::get<cmd::SetLinks>(links[0]).links[0].name, " Vox ");
}

}  // namespace
}  // namespace ui::settings_screen
