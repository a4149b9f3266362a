// The clock device, its followers and the backup clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Runs each command against the same unchanged `s`, so the cases of one table do not build on each
// other and their order does not matter. The outcome is compared as text; when it is a delta, it
// is also applied and handed to expect_mirrored with the states before and after.
void expect_mirrored_cases(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome o = delta_for(s, c.command);
    EXPECT_EQ(text(o), c.want) << json(c.command);
    if (o.has_delta()) {
      // Applying to a copy keeps `s` as the start of the next case and leaves expect_mirrored both
      // sides to compare.
      MixerState after = s;
      apply(after, o.delta());  // every delta writes cleanly into a copy
      expect_mirrored(s, o.delta(), after);
    }
  }
}

// The default clock is DriftCorrected, so a difference in rate only matters in the cases that ask
// for Locked.
Secondary follower(std::string id, std::string name, Clock clock = Clock::DriftCorrected) {
  return Secondary{DeviceInfo{std::move(id), std::move(name)}, clock};
}

// Desk is the master at 48 kHz; Stage Box (44.1 kHz) and Side (48 kHz, Locked) follow, with a
// Tessarine link, a follow-only device and Booth, which is not open.
MixerState rig() {
  MixerState s = fresh();
  s.device = DeviceInfo{"m", "Desk"};
  // This state belongs to whichever device holds the clock. Here that is Desk, but once a test
  // sets acting_master the same field describes that device instead.
  s.device_state = device_state::Open{48000, 2, 2, 64};
  // The order counts: the MasterSwapped text and devices_in_use both follow it.
  s.secondaries = {follower("f1", "Stage Box"), follower("f2", "Side", Clock::Locked),
                   follower("link:1", "Tess"), follower("io", "Mic In"), follower("f3", "Booth")};
  s.devices = {DeviceInfo{"m", "Desk"}, DeviceInfo{"x", "Spare"}};
  // in2 and link:9 are follow-only without being in the list of followers, which lets SelectDevice
  // reach that check instead of stopping at "is a secondary device".
  s.input_only = {"io", "in2", "link:1", "link:9"};  // the links test the order of checks
  // link:1 and Mic In have no entry, and Booth is still opening, so none of the three has a known
  // rate.
  s.secondary_states = {{"f1", device_state::Open{44100, 8, 8, 64}, 0, 0},
                        {"f2", device_state::Open{48000, 8, 8, 64}, 0, 0},
                        {"f3", device_state::Opening{}, 0, 0}};
  return s;
}

TEST(CheckDevice, SelectDevice) {
  const MixerState s = rig();
  const auto select = [](std::string id, std::string name) {
    return cmd::SelectDevice{DeviceInfo{std::move(id), std::move(name)}};
  };
  // The follow-only check comes before the link check: link:9 is both and gets the follow-only
  // reason, while link:2, which is only a link, gets the Tessarine one. Selecting the stored
  // master again changes nothing.
  expect_mirrored_cases(
      s, {
             {select("f1", "Stage Box"),
              "refused: Stage Box is a secondary device: take it out of the list first"},
             {select("in2", "Line In"),
              "refused: Line In can't hold the clock: it can only follow another device"},
             {select("link:2", "Tess 2"),
              "refused: Tess 2 can't hold the clock: a Tessarine follows the engine"},
             {select("link:9", "Tess 9"),
              "refused: Tess 9 can't hold the clock: it can only follow another device"},
             {select("link:", "Bare"),
              "refused: Bare can't hold the clock: a Tessarine follows the engine"},
             {select("m", "Desk"), "nothing"},
             {select("x", "Spare"), R"({"DeviceSelected":{"id":"x","name":"Spare"}})"},
             {cmd::SelectDevice{}, "refused: pick a master or remove the secondary devices first"},
         });
  // With no followers left, the master may be cleared; clearing it again finds nothing to change.
  MixerState alone = s;
  alone.secondaries.clear();
  EXPECT_EQ(text(delta_for(alone, cmd::SelectDevice{})), R"({"DeviceSelected":null})");
  alone.device.reset();
  EXPECT_EQ(text(delta_for(alone, cmd::SelectDevice{})), "nothing");

  // The master comes back while Side holds the clock.
  MixerState away = s;
  // Desk stays the stored master while Side holds the clock, so selecting it now means handing the
  // clock back. That needs an open state of its own for Desk, which the next step adds to
  // secondary_states.
  away.acting_master = "f2";
  EXPECT_EQ(text(delta_for(away, select("m", "Desk"))), "refused: Desk isn't open yet");
  away.secondary_states.push_back({"m", device_state::Open{48000, 2, 2, 64}, 0, 0});
  EXPECT_EQ(text(delta_for(away, select("m", "Desk"))), R"({"ActingMaster":null})");
  // Side is Locked, so its rate must equal Desk's. With 48000 on both sides the clock went back;
  // now Side runs at 44100 as the clock device and the same command is refused.
  away.device_state = device_state::Open{44100, 2, 2, 64};  // Side, holding the clock
  EXPECT_EQ(text(delta_for(away, select("m", "Desk"))),
            "refused: Locked needs the same sample rate: Side runs at 44100 Hz, the master at "
            "48000 Hz");
}

TEST(CheckDevice, SetSecondaries) {
  const MixerState s = rig();
  const auto set = [](std::vector<Secondary> list) { return cmd::SetSecondaries{std::move(list)}; };
  // Nine is one over the limit of the list, and the first eight of them sit exactly on it.
  std::vector<Secondary> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(follower("d" + std::to_string(i), "D"));
  const std::vector<Secondary> eight(nine.begin(), nine.end() - 1);
  // This is 512 bytes but 256 characters, and the case that uses it is accepted, so the limit on
  // names counts characters. One more character is refused.
  std::string wide_name;  // 256 characters of two bytes each
  for (int i = 0; i < 256; ++i) wide_name += "\xC3\xBC";
  // Locked is refused only on a known mismatch: Stage Box is open at 44100 against 48000. Booth is
  // still opening and New has no state at all, so both are accepted as Locked.
  expect_mirrored_cases(
      s,
      {
          {set(nine), "refused: at most 8 secondary devices"},
          {set({follower(std::string(257, 'i'), "Long")}), "refused: that device id is too long"},
          {set({follower(std::string(256, 'i'), wide_name)}),
           R"({"Secondaries":[{"device":{"id":")" + std::string(256, 'i') + R"(","name":")" +
               wide_name + R"("},"clock":"DriftCorrected"}]})"},
          {set({follower("a", wide_name + "x")}), "refused: that device name is too long"},
          {set({follower("m", "Desk again")}), "refused: Desk again is the master device"},
          {set({follower("a", "A"), follower("a", "B")}), "refused: B is listed twice"},
          {set({follower("f1", "Stage Box", Clock::Locked)}),
           "refused: Locked needs the same sample rate: Stage Box runs at 44100 Hz, the master "
           "at 48000 Hz"},
          {set({follower("f3", "Booth", Clock::Locked)}),
           R"({"Secondaries":[{"device":{"id":"f3","name":"Booth"},"clock":"Locked"}]})"},
          {set({follower("new", "New", Clock::Locked)}),
           R"({"Secondaries":[{"device":{"id":"new","name":"New"},"clock":"Locked"}]})"},
          {set(s.secondaries), "nothing"},
      });
  EXPECT_TRUE(delta_for(s, set(eight)).has_delta());

  // The length is checked before the master: nine devices get the length refusal even with no
  // master set. An empty list needs a master too, though it adds no device.
  MixerState bare = s;
  bare.device.reset();
  EXPECT_EQ(text(delta_for(bare, set(nine))), "refused: at most 8 secondary devices");
  EXPECT_EQ(text(delta_for(bare, set({}))), "refused: pick a master device first");

  // A follower that holds the clock has to stay in the list, so a list without f1 is refused while
  // f1 is the acting master.
  MixerState away = s;
  away.acting_master = "f1";
  EXPECT_EQ(text(delta_for(away, set({follower("f2", "Side")}))),
            "refused: Stage Box holds the clock while Desk is away: make Desk the master again "
            "first");
  away.acting_master = "x";  // not a follower: nothing to keep in the list
  EXPECT_TRUE(delta_for(away, set({follower("f2", "Side")})).has_delta());
}

TEST(CheckDevice, MakeMaster) {
  const MixerState s = rig();
  const auto make = [](std::string id) { return cmd::MakeMaster{std::move(id)}; };
  // Promoting f2 puts Desk in f2's old place, second in the list, as DriftCorrected, and the other
  // followers keep their order. Promoting f1 would make 44100 the master rate, which Side, Locked
  // at 48000, cannot follow. Unlike SelectDevice, link:1 gets the link reason here although it is
  // also follow-only.
  expect_mirrored_cases(
      s,
      {
          {make("x"), "refused: only a secondary device can become the master"},
          {make("link:1"), "refused: Tess can't hold the clock: a Tessarine follows the engine"},
          {make("io"), "refused: Mic In can't hold the clock: it can only follow another device"},
          {make("f3"), "refused: Booth isn't open yet"},
          {make("f1"),
           "refused: Locked needs the same sample rate: Side runs at 48000 Hz, the master at "
           "44100 Hz"},
          {make("f2"), R"({"MasterSwapped":{"device":{"id":"f2","name":"Side"},"secondaries":[)"
                       R"({"device":{"id":"f1","name":"Stage Box"},"clock":"DriftCorrected"},)"
                       R"({"device":{"id":"m","name":"Desk"},"clock":"DriftCorrected"},)"
                       R"({"device":{"id":"link:1","name":"Tess"},"clock":"DriftCorrected"},)"
                       R"({"device":{"id":"io","name":"Mic In"},"clock":"DriftCorrected"},)"
                       R"({"device":{"id":"f3","name":"Booth"},"clock":"DriftCorrected"}]}})"},
      });
  MixerState bare = s;
  bare.device.reset();
  EXPECT_EQ(text(delta_for(bare, make("f2"))), "refused: there is no master to swap with");

  // The acting master that is no follower: the old master goes first in the list.
  MixerState away = s;
  // x leaves no place in the list for Desk to take over, so Desk is put in front of Side, and Side
  // keeps its Locked clock.
  away.acting_master = "x";
  away.secondaries = {follower("f2", "Side", Clock::Locked)};
  EXPECT_EQ(text(delta_for(away, make("x"))),
            R"({"MasterSwapped":{"device":{"id":"x","name":"Spare"},"secondaries":[)"
            R"({"device":{"id":"m","name":"Desk"},"clock":"DriftCorrected"},)"
            R"({"device":{"id":"f2","name":"Side"},"clock":"Locked"}]}})");
  away.device_state = device_state::Closed{};
  EXPECT_TRUE(delta_for(away, make("x")).has_delta()) << "the acting master needs no rate";
  // Side and these seven make eight followers; the returning Desk would be the ninth.
  for (int i = 0; i < 7; ++i) away.secondaries.push_back(follower("d" + std::to_string(i), "D"));
  EXPECT_EQ(text(delta_for(away, make("x"))), "refused: at most 8 secondary devices");

  // The delta is also applied, to see that the new master reaches the stored state and not just
  // the text.
  MixerState swapped = s;
  apply(swapped, delta_for(s, make("f2")).delta());
  EXPECT_EQ(swapped.device, (DeviceInfo{"f2", "Side"}));
}

TEST(CheckDevice, BackupClock) {
  MixerState s = rig();
  const auto backup = [](std::optional<std::string> id) {
    return cmd::SetBackupClock{std::move(id)};
  };
  // f1 is accepted as the backup although MakeMaster refuses it in the same rig over Side's rate:
  // naming a backup does not compare rates.
  expect_mirrored_cases(
      s,
      {
          {backup(std::nullopt), "nothing"},
          {backup("x"), "refused: only a follower can be the backup clock"},
          {backup("m"), "refused: only a follower can be the backup clock"},
          {backup("link:1"), "refused: Tess can't hold the clock: a Tessarine follows the engine"},
          {backup("io"), "refused: Mic In can't hold the clock: it can only follow another device"},
          {backup("f1"), R"({"BackupClock":"f1"})"},
      });
  s.backup_clock = "f1";
  EXPECT_EQ(text(delta_for(s, backup("f1"))), "nothing");
  EXPECT_EQ(text(delta_for(s, backup(std::nullopt))), R"({"BackupClock":null})");
}

TEST(CheckDevice, RatesAndDevicesInUse) {
  MixerState s = rig();
  EXPECT_EQ(open_rate(s, "m"), 48000u);
  EXPECT_EQ(open_rate(s, "f1"), 44100u);
  EXPECT_EQ(open_rate(s, "f3"), std::nullopt);
  EXPECT_EQ(open_rate(s, "nobody"), std::nullopt);
  // From here f1's rate is read from device_state, 48000, and no longer from its own entry, which
  // says 44100. Desk has no entry in secondary_states, so its rate becomes unknown.
  s.acting_master = "f1";
  EXPECT_EQ(open_rate(s, "f1"), 48000u) << "the clock's rate is the open device's";
  EXPECT_EQ(open_rate(s, "m"), std::nullopt);

  // Desk and five followers make six. The acting master f1 keeps its place in the list: it is
  // neither moved to the front nor counted twice.
  const auto in_use = devices_in_use(s);
  ASSERT_EQ(in_use.size(), 6u);
  EXPECT_EQ(in_use[0]->id, "m");
  EXPECT_EQ(in_use[1]->id, "f1");
  // Rate 1 differs from the 48000 of the Locked Side, yet nothing is reported, because the clock
  // is passed as not open.
  EXPECT_EQ(check_locked_rates(s, s.secondaries, false, 1), std::nullopt);
}

}  // namespace
}  // namespace proto
