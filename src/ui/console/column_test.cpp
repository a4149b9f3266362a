// The column data of a strip from the state, case by case, and the memo's gate over the mirror.
#include "src/ui/console/column.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/console/testing/column_desk.hpp"

namespace ui::console {
namespace {

using namespace proto;
using proto::check_testing::strip;
using proto::routing_testing::control;

// Throws instead of using ASSERT_*, which needs a void function. A missing column then fails the
// test by exception before anything reads through an empty optional.
Column col(const MixerState& m, std::uint32_t id) {
  auto c = column_of(m, StripId{id});
  if (!c) throw std::runtime_error("no column");
  return *c;
}

// Slot 0 stays empty and slot 1 holds a default insert, so the strip counts as having one although
// its first entry is null.
Strip with_insert(Strip s) {
  s.inserts = {std::nullopt, InsertKind{}};
  return s;
}

// With an insert, a large block sets block_over and keeps slow_chain off, even with a slow entry.
// Without one, block_over stays off and slow_chain needs both a non-empty second field and a host
// in the entry. A host of 0 turns slow_chain off in either case.
TEST(ColumnData, LatencyFlagsFollowTheBlockAndTheChainEntry) {
  struct Case {
    const char* name;
    bool insert;
    std::uint32_t block;  // 0: device closed
    std::optional<ChainInfo> entry;
    bool block_over, slow;
  };
  // At the 48000 Hz opened below, 50000 samples last about 1.04 s, just over a second. The three
  // entries differ only in the after list and the host, so those alone decide between the rows.
  const ChainInfo slow_host{50000, {}, 1};
  const ChainInfo slow_after{50000, {10}, 1};
  const ChainInfo no_host{50000, {10}, 0};
  for (const auto& c : std::vector<Case>{
           {"2048 block, one insert", true, 2048, slow_host, true, false},
           {"256 block, insert, hosted entry over a second", true, 256, slow_host, false, true},
           {"256 block, insert, entry without host", true, 256, no_host, false, false},
           {"insert, device closed", true, 0, slow_host, false, false},
           {"no insert, entry with after and host", false, 256, slow_after, false, true},
           {"no insert, entry with empty after", false, 256, slow_host, false, false},
           {"no insert, entry without host", false, 256, no_host, false, false},
           {"no insert, no entry", false, 256, std::nullopt, false, false},
       }) {
    SCOPED_TRACE(c.name);
    auto m = check_testing::fresh();
    // A zero block leaves the clock unopened. That row expects neither flag even though its entry
    // is the slow hosted one.
    if (c.block) check_testing::open_clock(m, 48000, c.block);
    m.strips = {c.insert ? with_insert(strip(1)) : strip(1)};
    if (c.entry) m.chains = {{StripId{1}, *c.entry}};
    const auto got = col(m, 1);
    EXPECT_EQ(got.block_over, c.block_over);
    EXPECT_EQ(got.slow_chain, c.slow);
  }
}

// One state serves all the checks. Strip 1 carries most of the cases, while the other strips each
// hold a rule that would hide or contradict one of them.
TEST(ColumnData, NamesColoursGroupsAndSolo) {
  auto m = check_testing::fresh();
  Group mute_only;
  mute_only.fader = false;
  // The group passes on no mute but does share stage 1 and slot 3, the two positions expected as
  // true in the shared arrays below.
  Group no_mute;
  no_mute.mute = false;
  no_mute.stages[1] = true;
  no_mute.slots[3] = true;
  auto a = strip(1, "Kick");
  // All three groups are muted, but 10 passes no mute on. The expected name is therefore that of
  // 11, and 12 shows that the search stops at the first match.
  a.groups = {StripId{10}, StripId{11}, StripId{12}};
  // Index 2 lies past the single group in m.automix, so the column falls back to a name made from
  // index + 1, "Automix 3".
  a.automix = Automix{2, 0};
  auto owned = strip(2, "Snare");
  owned.color = 5;
  owned.mute = true;
  owned.groups = {StripId{11}};
  auto send = routing_testing::send_strip(3, 2);
  send.name = "";
  auto g10 = control(10, no_mute, "NoMute");
  g10.mute = true;
  auto g11 = control(11, mute_only, "Drums");
  g11.mute = true;
  g11.color = 4;
  auto g12 = control(12, Group{}, "Later");
  g12.mute = true;
  g12.color = 7;
  auto lonely = strip(4, "Talk");
  // An empty solo target is what brings up the refusal text checked for strip 4.
  lonely.solo_to = {};
  m.strips = {a, owned, send, g10, g11, g12, lonely};
  m.automix = {AutomixGroup{"", true}};
  m.solos = {StripId{1}};
  // The middle slot belongs to strip 2, so the failed list of strip 1 must be 1 and 3, without the
  // 2.
  m.plugins = {PluginSlot{StripId{1}, 1, load_result::Err{"gone"}},
               PluginSlot{StripId{2}, 2, load_result::Err{"other strip"}},
               PluginSlot{StripId{1}, 3, load_result::Err{"gone"}}};

  const auto k = col(m, 1);
  EXPECT_EQ(k.failed, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(k.muted_by, (MutedBy{"Drums", 4})) << "the first group that mutes, not a later one";
  EXPECT_EQ(k.automix, (AutomixOf{"Automix 3", false})) << "a group past the list";
  EXPECT_EQ(k.stages_shared, (std::array<bool, 5>{false, true, false, false, false}));
  EXPECT_EQ(k.slots_shared, (std::array<bool, 5>{false, false, false, true, false}));
  EXPECT_TRUE(k.soloed);
  EXPECT_EQ(k.solo_refusal, std::nullopt) << "soloing is allowed, even while soloed";
  EXPECT_EQ(k.number, std::optional<std::size_t>(1));

  // Strip 2 sits in the muted group 11 as well, yet its own mute takes precedence and no group is
  // named.
  EXPECT_EQ(col(m, 2).muted_by, std::nullopt) << "its own mute is on";
  const auto s = col(m, 3);
  EXPECT_EQ(s.color, std::optional<std::uint8_t>(5)) << "the owner's colour";
  EXPECT_EQ(s.number, std::nullopt) << "not in console order";
  EXPECT_EQ(col(m, 4).solo_refusal,
            std::optional<std::string>("sends to no solo bus: pick one in Edit \u203a Input"));
  EXPECT_EQ(col(m, 11).members, (std::vector<std::string>{"Kick", "Snare"}));
  EXPECT_EQ(column_of(m, StripId{99}), std::nullopt);
}

// The memo tells its column of a change it shows, not of one it does not.
struct ColumnMemo : testing::ColumnDesk {};
// Both live at namespace scope because the probe is a plain function without captures. They
// outlast a test, so the test sets the id and zeroes the count itself.
int g_renders = 0;
rx::Signal<StripId> g_id{StripId{1}};

vdom::VNode memo_probe() {
  const auto& engine = vdom::use_context<connection::Engine>();
  auto data = use_column(g_id, engine);
  ++g_renders;
  const auto& d = data.get();
  return vdom::el("p").child(
      vdom::text(d ? d->title + " " + app::console::db_text(d->strip.fader_db) : "none"));
}

TEST_F(ColumnMemo, TellsItsColumnOnlyOfWhatItShows) {
  auto m = check_testing::fresh();
  m.strips = {strip(1, "Kick"), strip(2, "Snare")};
  open(m);
  g_id.set(StripId{1});
  mount_side(vdom::component(memo_probe),
             [&](vdom::Root& r) { r.scope().provide(values->engine); });
  const auto shown = [&] { return side.text(*side.query("p")); };
  EXPECT_EQ(shown(), "Kick 0.0 dB");
  // Zeroed after the mount, so that only renders caused by the edits below are counted.
  g_renders = 0;
  app::console::edit_strip(engine(), StripId{2}, [](Strip& s) { s.fader_db = -6; });
  echo();
  EXPECT_EQ(g_renders, 0) << "another strip's level";
  app::console::edit_strip(engine(), StripId{1}, [](Strip& s) { s.fader_db = -6; });
  echo();
  EXPECT_EQ(g_renders, 1);
  EXPECT_EQ(shown(), "Kick \u22126.0 dB");
  g_id.set(StripId{2});
  settle();
  EXPECT_EQ(shown(), "Snare \u22126.0 dB");
  // No strip has id 9. The memo turns empty and the probe must cope with that instead of reading a
  // stale column.
  g_id.set(StripId{9});
  settle();
  EXPECT_EQ(shown(), "none");
}

}  // namespace
}  // namespace ui::console
