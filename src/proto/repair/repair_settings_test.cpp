/*
 * Checks the repair of console-wide settings, lists and id counters by calling single steps on
 * small broken states. Each test compares the number of repairs with a hand-made tally and then
 * looks at what survived, since some changes, such as cut bus names, are made without being
 * counted. Where order decides the result, the input is arranged so that the first entry must win.
 * Two tests run their step again and expect zero, which shows that a repaired state is left alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto::repair {
namespace {

using namespace check_testing;

// NaN compares false with everything, itself included, so a range check made of plain comparisons
// can miss it. The steps must replace it with a default.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Template named(std::uint32_t id, std::string name) {
  Template t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

TEST(RepairSettingsTest, RecorderSelections) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  s.strips[1].send_of = StripId{1};
  s.record.pick = std::vector<HwPort>{port("in", 5, Width::Stereo)};
  s.record.outs = {port("out", 0)};
  s.record.strips = {StripId{3}, StripId{2}, StripId{3}, StripId{9}, StripId{1}};
  // Each selection counts once however much of it changes. The stereo pick becomes ports 5 and 6.
  // Of the strips, 2 is a send, 9 does not exist and the second 3 is a repeat, which leaves 3 and
  // 1 in their old order.
  EXPECT_EQ(recorder_ports(s, {}) + recorder_strips(s, {}), 2u);
  EXPECT_EQ(*s.record.pick, (std::vector<HwPort>{port("in", 5), port("in", 6)}));
  EXPECT_EQ(s.record.strips, (std::vector<StripId>{StripId{3}, StripId{1}}));
}

TEST(RepairSettingsTest, DelayGroupsAndBudgets) {
  MixerState s = fresh();
  s.budget = BudgetMs{kNaN};
  s.groups.resize(20);
  s.groups[0].budget = BudgetMs{-4.0f};
  s.groups[1].budget = BudgetMs{500.0f};
  s.groups[0].outputs = {{"out", 1}, {"out", 2}};
  // Groups are walked in order, so output 2 already belongs to group 0, and the 300-character
  // device id is too long. Only output 3 stays.
  s.groups[3].outputs = {{"out", 2}, {"out", 3}, {std::string(300, 'd'), 0}};
  s.groups[4].name = std::string(40, 'g');
  s.groups[4].limiter.release_ms = 5.0f;
  s.limiter.ceiling_db = 0.0f;
  s.limiter.look_ms = kNaN;
  EXPECT_EQ(console_budget(s, {}), 1u);
  EXPECT_EQ(s.budget.ms, 3.0f);
  // The cut 1, two budgets, two outputs; names are not counted.
  EXPECT_EQ(delay_groups(s, {}), 5u);
  EXPECT_EQ(s.groups.size(), 16u);
  EXPECT_EQ(s.groups[0].budget.ms, 0.0f);
  EXPECT_EQ(s.groups[1].budget.ms, 200.0f);
  EXPECT_EQ(s.groups[3].outputs, (std::vector<std::pair<std::string, std::uint16_t>>{{"out", 3}}));
  EXPECT_EQ(s.groups[4].name.size(), 32u);
  // Three fields change for a count of two: the console limiter's ceiling and look-ahead count
  // together, and group 4's release is the other.
  EXPECT_EQ(limiters(s, {}), 2u);
  EXPECT_EQ(s.limiter.ceiling_db, -0.1f);
  EXPECT_EQ(s.limiter.look_ms, 0.0f);
  EXPECT_EQ(s.groups[4].limiter.release_ms, 10.0f);
}

TEST(RepairSettingsTest, AirBlockSizeAndCounts) {
  MixerState s = fresh();
  s.air_temp.value = 80.0f;
  s.humidity.value = kNaN;
  EXPECT_EQ(air(s, {}), 2u);
  EXPECT_EQ(s.air_temp.value, 60.0f);
  EXPECT_EQ(s.humidity.value, 50.0f);
  // A size out of range takes the default rather than the nearest bound, so 5000 becomes 32 and
  // not 4096.
  for (const auto& [size, want] : {std::pair{8u, 32u}, {4096u, 4096u}, {5000u, 32u}}) {
    s.block_size = size;
    EXPECT_EQ(block_size(s, {}), size == want ? 0u : 1u);
    EXPECT_EQ(s.block_size, want);
  }
  s.solo_buses.resize(9);
  s.automix.resize(10);
  s.automix[0].name = std::string(40, 'a');
  // One repair for each list that is cut. solo_buses may hold one fewer than kMaxSoloBuses, so
  // nine become seven, while the ten automix groups become eight.
  EXPECT_EQ(bus_counts(s, {}), 2u);
  EXPECT_EQ(s.solo_buses.size(), 7u);
  EXPECT_EQ(s.automix.size(), 8u);
  EXPECT_EQ(s.automix[0].name.size(), 32u);
}

TEST(RepairSettingsTest, OscillatorIdsAreMadeUnique) {
  MixerState s = fresh();
  s.oscs.resize(3);
  s.oscs[0].id = 1;
  s.oscs[1].id = 1;
  s.oscs[2].id = 4;
  EXPECT_EQ(oscillators(s, {}), 1u);
  // The repeated id becomes one more than the highest in use, 4, and not the lowest free number,
  // 2.
  EXPECT_EQ(s.oscs[1].id, 5u);
}

TEST(RepairSettingsTest, Templates) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.strips[1].group = Group{};
  s.automix.resize(1);
  Template a = named(3, "\u00a0 Vocal ");  // no-break space too
  // Template 5 is dropped as a repeat before the routes are checked, so both routes to it go. 3 is
  // the template itself and 9 names nothing. shared_to may only name what is left in auto_to, so
  // it ends empty.
  a.auto_to = {3, 5, 5, 9, 7};
  a.shared_to = {5, 9};
  a.file.strip.groups = {StripId{2}, StripId{1}, StripId{2}};
  a.file.strip.automix = Automix{4, 0.0f};
  a.file.strip.key = Key{StripId{1}};
  Template b = named(5, "Vocal");  // a repeat once the first is trimmed
  Template c = named(7, "Keys");
  // The largest 32-bit id has no successor, as adding one would wrap to zero. With it dropped,
  // next_template follows from id 7.
  Template d = named(4294967295u, "Top");
  s.templates = {a, b, c, d};
  s.next_template = 2;
  // Trim 1, two removed; auto_to loses 3, 5, 5, 9; shared_to loses 5, 9; the file 1; groups
  // lose 1 and the repeat; automix 1.
  EXPECT_EQ(templates(s, {}), 1u + 2u + 4u + 2u + 1u + 2u + 1u);
  ASSERT_EQ(s.templates.size(), 2u);
  const Template& t = s.templates[0];
  EXPECT_EQ(t.name, "Vocal");
  EXPECT_EQ(t.auto_to, std::vector<std::uint32_t>{7});
  EXPECT_TRUE(t.shared_to.empty());
  EXPECT_EQ(t.file.strip.groups, std::vector<StripId>{StripId{2}});
  EXPECT_FALSE(t.file.strip.automix);
  EXPECT_FALSE(t.file.strip.key);
  EXPECT_EQ(s.next_template, 8u);
  EXPECT_EQ(templates(s, {}), 0u);
}

TEST(RepairSettingsTest, PluginStatesMustMatchTheirSlot) {
  MixerState s = fresh();
  Strip a = strip(1);
  const insert::Vst3 plug{"/p.vst3", std::nullopt, false, 0.0f, 1.0f, 3};
  a.inserts = {InsertKind{plug}, InsertKind{insert::TestDelay{4}}};
  s.strips = {a};
  // A different instance number does not stop the settings from matching their slot. The entry is
  // kept and takes the slot's number, 3, without counting as a repair.
  insert::Vst3 unnumbered = plug;
  unnumbered.instance = 0;
  s.plugin_states = {PluginState{StripId{1}, 0, unnumbered, {}},
                     PluginState{StripId{1}, 0, InsertKind{plug}, {}},  // the pair again
                     PluginState{StripId{1}, 3, InsertKind{plug}, {}},  // no slot 3
                     PluginState{StripId{1}, 1, InsertKind{plug}, {}},  // another plug-in
                     PluginState{StripId{2}, 0, InsertKind{plug}, {}}};
  EXPECT_EQ(plugin_states(s, {}), 4u);
  ASSERT_EQ(s.plugin_states.size(), 1u);
  EXPECT_EQ(s.plugin_states[0].kind.vst3()->instance, 3u);
}

TEST(RepairSettingsTest, ListsFadesAndTempo) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.strips[1].send_of = StripId{1};
  s.recall_safe = {StripId{1}, StripId{1}, StripId{2}, StripId{3}};
  s.channel_list = {StripId{2}, StripId{1}};
  EXPECT_EQ(strip_lists(s, {}), 3u + 1u);
  EXPECT_EQ(s.recall_safe, std::vector<StripId>{StripId{1}});
  s.scene_fade = 40000;
  // A fade of exactly the limit is left alone, so only scene_fade counts.
  s.recall_fade = 30000;
  EXPECT_EQ(fades(s, {}), 1u);
  EXPECT_EQ(s.scene_fade, 30000u);
  struct Case {
    float bpm, want;
    std::size_t counted;
  };
  // Zero, negative and NaN tempos all fail the test for being above zero and take 120 uncounted.
  // Infinity passes that test, so it is caught separately and counted. Finite values out of range
  // go to the nearer bound.
  for (const auto& c : {Case{500, 300, 1}, Case{-5, 120, 0}, Case{kNaN, 120, 0}, Case{10, 30, 1},
                        Case{std::numeric_limits<float>::infinity(), 120, 1}, Case{90, 90, 0}}) {
    s.tempo_bpm = c.bpm;
    EXPECT_EQ(tempo(s, {}), c.counted) << c.bpm;
    EXPECT_EQ(s.tempo_bpm, c.want) << c.bpm;
  }
}

TEST(RepairSettingsTest, LayersAndLockedSlots) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.strips[1].send_of = StripId{1};
  s.layers = {Layer{std::string(70, 'l'), {StripId{1}, StripId{2}, StripId{9}}}, Layer{}};
  s.layers[0].slots.resize(20);
  s.locked_slots = {3, 20, 3, 1};
  // Strip 2 is a send and strip 9 does not exist, so two slots are emptied. The cut name and the
  // four slots past 16 are not counted.
  EXPECT_EQ(layers(s, {}), 2u);
  EXPECT_EQ(s.layers[0].slots.size(), 16u);
  EXPECT_EQ(s.layers[0].name.size(), 64u);
  EXPECT_EQ(s.layers[0].slots[1], std::nullopt);
  // The slot was emptied above and must be filled again, or locking it would have nothing to copy.
  // Locked slot 3 is empty on the first layer and adds no repair.
  s.layers[0].slots[1] = StripId{1};
  // Two numbers go; slot 1 is then copied onto the second layer.
  EXPECT_EQ(locked_slots(s, {}), 2u + 1u);
  EXPECT_EQ(s.locked_slots, (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(s.layers[1].slots.at(1), StripId{1});
}

TEST(RepairSettingsTest, ControlsOnePerPlaceSortedByPlace) {
  MixerState s = fresh();
  Control soft{place::Soft{2}, target::MuteAll{}, false, false, "b"};
  Control twice{place::Soft{2}, target::MuteAll{}, false, false, "second"};
  Control far{place::Soft{16}, target::MuteAll{}, false, false, "far"};
  Control push{place::Push{1}, target::MuteAll{}, false, false, std::string(30, 'p')};
  // The push control goes in last but sorts ahead of the soft one. The name "b" then shows that
  // the first control on a place is kept.
  s.controls = {soft, twice, far, push};
  // A repeat and a place past 15 go; the long name is cut.
  EXPECT_EQ(controls(s, {}), 2u + 1u);
  ASSERT_EQ(s.controls.size(), 2u);
  EXPECT_EQ(s.controls[0].place, Place{place::Push{1}});
  EXPECT_EQ(s.controls[1].name, "b");
}

TEST(RepairSettingsTest, IdCountersPassEveryId) {
  MixerState s = fresh();
  s.strips = {strip(9)};
  s.next_id = 5;
  s.templates = {named(1, "T")};
  s.templates[0].file.strip.id = StripId{4294967290u};  // a reserved id counts for nothing
  s.connections = {route(12, 9, 9)};
  s.next_conn = 20;
  // Counters are only ever raised: strip 9 takes next_id from 5 to 10, while connection 12 needs
  // just 13 and leaves next_conn at 20. The step returns one at most, even when both counters
  // move.
  EXPECT_EQ(id_counters(s, {}), 1u);
  EXPECT_EQ(s.next_id, 10u);
  EXPECT_EQ(s.next_conn, 20u);
  EXPECT_EQ(id_counters(s, {}), 0u);
}

}  // namespace
}  // namespace proto::repair
