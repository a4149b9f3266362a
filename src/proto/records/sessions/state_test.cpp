// The console state as one value: its fresh value, its two forms, the absent-values of
// older files, equality, and round trips of random states.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/proto/testing/random_testing.hpp"
#include "platform/testing/source_dir.hpp"

namespace {

using proto::MixerState;

// The golden file; with CV_UPDATE_GOLDEN set in the environment it is written from `actual`.
std::string golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(::platform::testing::source_dir()) + "/testdata/state/" + name;
  // The temporary stream closes at the end of this statement, so the read below sees the bytes
  // just written and the comparison passes in update mode. Binary mode keeps line ends as they
  // are.
  if (std::getenv("CV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A golden file that cannot be opened yields an empty string, so the caller's comparison fails
  // instead of this helper throwing.
  s << in.rdbuf();
  return s.str();
}

TEST(State, FreshValue) {
  const MixerState s;
  EXPECT_TRUE(s.strips.empty() && s.connections.empty() && s.templates.empty());
  EXPECT_EQ(s.next_id + s.next_conn + s.next_template, 0u);
  EXPECT_EQ(s.budget.ms, 3.0f);
  // The record gives air_temp, humidity and limiter no initialiser, so the values expected here
  // are the defaults of their own types.
  EXPECT_EQ(s.air_temp.value, 20.0f);
  EXPECT_EQ(s.humidity.value, 50.0f);
  EXPECT_EQ(s.pan_law, proto::PanLaw::Minus3);
  EXPECT_EQ(s.tempo_bpm, 0.0f);
  EXPECT_FALSE(s.block_size || s.engine_threads || s.plugin_processes);
  EXPECT_FALSE(s.limiter.on);
  EXPECT_EQ(s.limiter.ceiling_db, -1.0f);
  EXPECT_EQ(s.limiter.release_ms, 100.0f);
  EXPECT_EQ(s.solo.mode, proto::SoloMode::Pfl);
}

// Both forms hold all 74 fields in their one order; the goldens are what every client reads.
TEST(State, FreshGoldensInBothForms) {
  const MixerState s;
  const std::string json = serde::to_json(s);
  const std::string text = serde::to_text(s).value();
  EXPECT_EQ(json + "\n", golden("fresh.json", json + "\n"));
  EXPECT_EQ(text + "\n", golden("fresh.cvsession", text + "\n"));
  // The search resumes at the last hit, so a key that stands earlier than its table position is
  // not found. The quotes and colon in the key keep "solo" from matching "solo_buses" or "solos".
  std::size_t at = 0;
  for (const auto& field : proto::kStateFields) {
    const auto key = "\"" + std::string(field.name) + "\":";
    const auto found = json.find(key, at);
    // Has to stop the test here: going on would make npos the start of the next search.
    ASSERT_NE(found, std::string::npos) << field.name << " missing or out of order";
    at = found;
  }
  EXPECT_EQ(serde::from_json<MixerState>(json).value(), s);
  EXPECT_EQ(serde::from_text<MixerState>(text).value(), s);
}

TEST(State, AbsentValuesOfOlderFiles) {
  // Three ways to write a record with no fields: unnamed text, a JSON object and text with the
  // record's name.
  for (const auto& read : {serde::from_text<MixerState>("()"), serde::from_json<MixerState>("{}"),
                           serde::from_text<MixerState>("MixerState()")}) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->tempo_bpm, 120.0f);
    EXPECT_EQ(read->block_size, 32u);
    // Comparing with a fresh state changed in just these two fields shows that nothing else is
    // filled in.
    MixerState want;
    want.tempo_bpm = 120.0f;
    want.block_size = 32;
    EXPECT_EQ(*read, want);
  }
  // Written values are kept, none included.
  auto none = serde::from_text<MixerState>("(block_size: None, tempo_bpm: 0.0)");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->block_size);
  EXPECT_EQ(none->tempo_bpm, 0.0f);
  // A JSON null counts as a written value, so block_size stays empty, while tempo_bpm is really
  // absent and gets 120.
  auto null = serde::from_json<MixerState>(R"({"block_size":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->block_size);
  EXPECT_EQ(null->tempo_bpm, 120.0f);
  // The array form starts from the fresh state.
  EXPECT_EQ(serde::from_json<MixerState>("[]").value(), MixerState{});
  proto::Strip kick;
  kick.id = {3};
  kick.name = "Kick";
  // The outer array is the state with its fields by position, and the inner one is the first
  // field, strips, holding one strip.
  auto strips_only = serde::from_json<MixerState>("[[" + serde::to_json(kick) + "]]");
  ASSERT_TRUE(strips_only) << strips_only.error();
  ASSERT_EQ(strips_only->strips.size(), 1u);
  EXPECT_EQ(strips_only->strips[0].name, "Kick");
  // The array form does not fill in absent fields: tempo stays at the fresh 0, not 120.
  EXPECT_EQ(strips_only->tempo_bpm, 0.0f);
}

TEST(State, ReadingRules) {
  const std::string header = "// Corvalune protocol 223\n";
  MixerState s;
  s.tempo_bpm = 98.5f;
  s.budget.ms = 5.0f;
  const std::string text = serde::to_text(s).value();
  // A leading line comment is skipped by the text reader, so a file may carry a header above its
  // value.
  EXPECT_EQ(serde::from_text<MixerState>(header + text).value(), s);
  EXPECT_EQ(serde::from_text<MixerState>("MixerState" + text.substr(0)).value(), s);
  EXPECT_EQ(proto::test::refusal(serde::from_text<MixerState>("Console()")),
            "1:1: expected the record `MixerState`, found `Console`");
  // The text reader points at the start of the repeated name, column 15; the JSON reader below
  // points at the colon after it, column 21.
  EXPECT_EQ(proto::test::refusal(serde::from_text<MixerState>("(budget: 3.0, budget: 3.0)")),
            "1:15: Unexpected duplicate field named `budget` in `MixerState`");
  EXPECT_EQ(proto::test::refusal(serde::from_json<MixerState>(R"({"budget":3,"budget":3})")),
            "duplicate field `budget` at line 1 column 21");
  EXPECT_EQ(proto::test::refusal(serde::from_json<MixerState>("7")),
            "invalid type: integer `7`, expected struct MixerState at line 1 column 1");
  // A field of a later build with a deep value is skipped; a name in other case is unknown.
  auto later = serde::from_text<MixerState>(
      "(future: Thing(a: [(1, {\"k\": Some([None])})], b: r\"x\"), Tempo_bpm: 1.0, "
      "tempo_bpm: 90.0) // end");
  ASSERT_TRUE(later) << later.error();
  // Reading 90 shows that Tempo_bpm was neither taken as the tempo nor counted as a duplicate of
  // it.
  EXPECT_EQ(later->tempo_bpm, 90.0f);
  EXPECT_EQ(proto::test::refusal(serde::from_text<MixerState>("() x")),
            "1:4: trailing characters after the value");
  // One element more than the state has fields.
  std::string too_long = "[";
  // The loop adds 74 elements and the line after it the 75th, which also closes the array without
  // a trailing comma.
  for (std::size_t i = 0; i < proto::kStateFieldCount; ++i) too_long += "null,";
  too_long += "null]";
  EXPECT_NE(proto::test::refusal(serde::from_json<MixerState>(too_long)), "(read)");
}

TEST(State, EqualityFollowsIeee) {
  MixerState a, b;
  EXPECT_EQ(a, b);
  // Zero and negative zero differ in their bits but compare equal, so the two states do as well.
  a.budget.ms = 0.0f;
  b.budget.ms = -0.0f;
  EXPECT_EQ(a, b);
  MixerState nan;
  nan.tempo_bpm = std::nanf("");
  // The copy is faithful, yet NaN is unequal to itself; code that looks for changes with == would
  // see one here every time.
  const MixerState copy = nan;
  EXPECT_NE(nan, copy);
  MixerState warm;
  warm.air_temp.value = 30.0f;
  EXPECT_EQ(proto::differing_fields(warm, MixerState{}), std::vector<std::string>{"air_temp"});
}

TEST(State, SavedAndRuntimeFieldsAreData) {
  std::size_t runtime = 0;
  for (const auto& f : proto::kStateFields) runtime += f.kind == proto::FieldKind::Runtime;
  // 32 of the 74 fields are runtime, which leaves 42 saved. Adding a runtime field or changing a
  // field's kind means changing this number too.
  EXPECT_EQ(runtime, 32u);
  // A name not in the table gives Saved, so a Runtime answer can only come from a real entry.
  auto kind = [](std::string_view name) {
    for (const auto& f : proto::kStateFields)
      if (f.name == name) return f.kind;
    return proto::FieldKind::Saved;
  };
  EXPECT_EQ(kind("mute_all"), proto::FieldKind::Runtime);
  EXPECT_EQ(kind("backup_clock"), proto::FieldKind::Saved);
  EXPECT_EQ(kind("acting_master"), proto::FieldKind::Runtime);
}

// Random states with finite floats come back equal from either form. A first pass through
// the wire lets readers that normalise (the processing order) settle the value.
TEST(State, RandomStatesRoundTrip) {
  serde::testing::Random random(2024, 2);
  for (int i = 0; i < 40; ++i) {
    // The random state itself is never compared; `s` below is the value read back from it, and the
    // later passes must reproduce that.
    auto settled = serde::from_json<MixerState>(serde::to_json(random.make<MixerState>()));
    ASSERT_TRUE(settled) << settled.error();
    const MixerState& s = *settled;
    const auto json = serde::from_json<MixerState>(serde::to_json(s));
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, s);
    // Both layouts must read back to the same value, which makes 80 text round trips over the 40
    // states.
    for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
      const auto text = serde::to_text(s, layout);
      ASSERT_TRUE(text) << text.error();
      const auto back = serde::from_text<MixerState>(*text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, s);
    }
  }
}

}  // namespace
