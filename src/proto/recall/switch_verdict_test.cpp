/*
 * Pins the differences that same_setup lists and the single line that switch_verdict builds from
 * two states. Each test starts from the state that console() makes and edits one or both sides, so
 * only those edits can show up in the result. Whole strings are compared, which makes the wording,
 * the separators and the order of the pieces part of the contract. The later tests settle which
 * new strips count as added channels and when the line says that they wait for plug-ins.
 */
#include "src/proto/recall/switch_verdict.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Has one clock device, two followers, one endpoint, one link and three strips, so a case can
// change any of these without building it first. Two calls must give the same setup, which the
// "nothing" case relies on.
MixerState console() {
  MixerState s = fresh();
  s.device = DeviceInfo{"clock", "Clock"};
  s.secondaries = {Secondary{DeviceInfo{"f1", "F1"}}, Secondary{DeviceInfo{"f2", "F2"}}};
  s.endpoints.emplace_back().id = 1;
  s.links.emplace_back().id = 1;
  s.strips = {strip(1, "A"), strip(2, "B"), strip(3, "C")};
  return s;
}

TEST(SameSetup, DifferencesInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(MixerState& now, MixerState& next)> change;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing", [](MixerState&, MixerState&) {}, {}},
      {"names of a link and an endpoint",
       [](MixerState&, MixerState& n) {
         // Names are no part of the setup: renaming a link or an endpoint must leave the list
         // empty, so the switch still counts as seamless.
         n.links[0].name = "Stage";
         n.endpoints[0].name = "Foh";
       },
       {}},
      {"no clock device now",
       [](MixerState& c, MixerState&) { c.device.reset(); },
       {"the clock device differs: none → Clock"}},
      {"no clock device in the new session",
       [](MixerState&, MixerState& n) { n.device.reset(); },
       {"the clock device differs: Clock → none"}},
      {"everything at once, in order",
       [](MixerState&, MixerState& n) {
         // One edit for each of four kinds. The follower edit changes only how f2 is clocked, not
         // which devices there are, and must still count as a difference.
         n.device = DeviceInfo{"other", "Other"};
         n.secondaries[1].clock = Clock::Locked;
         n.endpoints[0].rate = 96000;
         n.links[0].leeway = 96;
       },
       {"the clock device differs: Clock → Other", "the follower devices differ",
        "the network audio streams differ", "the Tessarine devices differ"}},
      {"an endpoint's id",
       [](MixerState&, MixerState& n) { n.endpoints[0].id = 2; },
       {"the network audio streams differ"}},
      {"block sizes of both followers: the first is named",
       [](MixerState&, MixerState& n) {
         // The list puts f2 before f1, yet the text wanted is f1's, "32 → its own" and not "32 →
         // 64": the order of this list does not decide which follower is named, and only one is.
         n.device_blocks = {{"f2", device_block::Frames{64}}, {"f1", device_block::Own{}}};
       },
       {"the block size differs: 32 → its own"}},
  };
  for (const auto& c : cases) {
    // Both sides are made anew for each case, because a change may edit either of them.
    MixerState now = console();
    MixerState next = console();
    c.change(now, next);
    EXPECT_EQ(same_setup(now, next), c.want) << c.what;
  }
}

TEST(SwitchVerdict, CountsAndPiecesInTheirOrder) {
  const auto vst = [](const char* path) {
    return InsertKind{insert::Vst3{path, std::nullopt, false, 0, 1, 0}};
  };
  MixerState now = console();
  EXPECT_EQ(switch_verdict(now, now), "Switches seamlessly: nothing changes");

  MixerState next = now;
  // Strip 1 only moves its fader and counts as a change. Strips 2 and 3 gain an insert and count
  // under the reloads alone, hence 1 and 2 rather than 3 and 2.
  next.strips[0].fader_db = -3;               // changes
  next.strips[1].inserts = {vst("/a.vst3")};  // reloads
  next.strips[2].inserts = {vst("/b.vst3")};
  EXPECT_EQ(switch_verdict(now, next),
            "Switches seamlessly: 1 channel change · 2 channels reload plugins");

  // A recall-safe strip is switched like any other.
  now.recall_safe = {StripId{1}};
  // Copied after recall_safe is set, so both states hold it and the pan is the only difference of
  // strip 1.
  next = now;
  next.strips[0].pan = 0.5f;
  next.strips.push_back(strip(9, "New"));
  // next was copied before these three were pushed, so they exist only in the current state and
  // read as removed; the one with a group is left out, which gives 2.
  now.strips.push_back(strip(4, "Gone"));
  now.strips.push_back(strip(5, "Gone too"));
  now.strips.push_back(strip(6, "VCA"));
  now.strips.back().group = Group{};  // removed, but not counted
  next.groups.push_back(DelayGroup{"Wedges", BudgetMs{5}, {}, {}});
  next.input_slot = InputSlot::Secondary;
  EXPECT_EQ(switch_verdict(now, next),
            "Switches seamlessly: 1 channel change · 1 channel added · 2 channels removed · a "
            "delay budget changes (a brief comb on its outputs) · the input switch goes to "
            "Secondary");

  // The file's stored preamps that differ are recalled onto the consoles: said, counted by input.
  next = now;
  // The current state already holds an equal value for input 1, so only input 0 differs and the
  // count is 1. With the current list emptied both differ, and with equal lists the piece
  // disappears.
  next.preamp_values = {{HwPort{"aoip:7", 0, Width::Mono}, SavedPreamp{20.0f}},
                        {HwPort{"aoip:7", 1, Width::Mono}, SavedPreamp{30.0f}}};
  now.preamp_values = {{HwPort{"aoip:7", 1, Width::Mono}, SavedPreamp{30.0f}}};
  EXPECT_EQ(switch_verdict(now, next), "Switches seamlessly: the preamps of 1 input are recalled");
  now.preamp_values.clear();
  EXPECT_EQ(switch_verdict(now, next), "Switches seamlessly: the preamps of 2 inputs are recalled");
  now.preamp_values = next.preamp_values;
  EXPECT_EQ(switch_verdict(now, next), "Switches seamlessly: nothing changes");

  next = now;
  // -0.0f and 0.0f compare equal as floats, but the change must still be reported, so a plain
  // float comparison of budgets would fail here.
  next.budget = BudgetMs{-0.0f};
  now.budget = BudgetMs{0.0f};
  EXPECT_EQ(switch_verdict(now, next),
            "Switches seamlessly: a delay budget changes (a brief comb on its outputs)");

  // The budgets still differ at this point. Once the setup differs too, the line holds only the
  // setup differences and the seamless pieces are dropped.
  next.endpoints[0].rate = 44100;
  next.device.reset();
  EXPECT_EQ(switch_verdict(now, next),
            "A brief silence: the clock device differs: Clock → none, the network audio streams "
            "differ");
}

// Added channels wait on their plug-ins only when one of them has an insert to load (the test
// delay runs in a plug-in host too); a file of plain channels says they are added, no more.
TEST(SwitchVerdict, AddedChannelsWaitOnPluginsOnlyWhenTheyHaveInserts) {
  struct Case {
    const char* what;
    std::vector<std::optional<InsertKind>> inserts;
    const char* want;
  };
  const Case cases[] = {
      {"no insert", {}, "Switches seamlessly: 8 channels added"},
      {"an empty slot", {std::nullopt, std::nullopt}, "Switches seamlessly: 8 channels added"},
      {"a test delay",
       {std::nullopt, InsertKind{insert::TestDelay{8}}},
       "Switches seamlessly: 8 channels added (come up as their plugins load)"},
      {"a plug-in",
       {InsertKind{insert::Vst3{"/a.vst3", std::nullopt, false, 0, 1, 0}}},
       "Switches seamlessly: 8 channels added (come up as their plugins load)"},
  };
  for (const auto& c : cases) {
    const MixerState now = console();
    MixerState next = now;
    // Ids 4 to 11 make eight strips and only the last gets the inserts of the case: one channel
    // with something to load is enough for the note.
    for (std::uint32_t id = 4; id <= 11; ++id) {
      next.strips.push_back(strip(id, "New " + std::to_string(id)));
      if (id == 11) next.strips.back().inserts = c.inserts;
    }
    EXPECT_EQ(switch_verdict(now, next), c.want) << c.what;
  }
  // A plug-in on a strip that stays (it reloads) or on a control strip that comes with the file
  // is none of the added channels'.
  const MixerState now = console();
  MixerState next = now;
  next.strips[0].inserts = {InsertKind{insert::TestDelay{8}}};
  next.strips.push_back(strip(4, "New"));
  next.strips.push_back(strip(5, "Drum VCA"));
  next.strips.back().group = Group{};
  next.strips.back().inserts = {InsertKind{insert::TestDelay{8}}};
  EXPECT_EQ(switch_verdict(now, next),
            "Switches seamlessly: 1 channel reload plugins \u00b7 1 channel added");
}

// The pieces count channels and buses, as the removed do: a control strip or a template's
// edit strip that comes with the file is no channel added.
TEST(SwitchVerdict, PiecesCountChannelsAndBusesOnly) {
  const MixerState now = console();
  MixerState next = now;
  for (std::uint32_t id = 4; id <= 11; ++id) next.strips.push_back(strip(id, "New " + std::to_string(id)));
  // Strips 12 and 13 are new as well, but one has a group and the other edits a template, so the
  // count stays at the eight made above.
  next.strips.push_back(strip(12, "Drum VCA"));
  next.strips.back().group = Group{};
  next.strips.push_back(strip(13, "Template"));
  next.strips.back().edits = 1;
  EXPECT_EQ(switch_verdict(now, next), "Switches seamlessly: 8 channels added");
}

}  // namespace
}  // namespace proto
