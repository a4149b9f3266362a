/*
 * Pins the engine line protocol from both ends: the exact JSON written, the forms accepted when
 * reading, the exact error texts and the nesting limit. Valid messages go through append_line and
 * read_to_ui and are written again for comparison. Refused lines go through error_of, which strips
 * the position, so the tables hold descriptions alone. Performance reports start from the JSON of
 * a default PerfMeter and are edited as text, so those tests depend on its field names, its null
 * defaults and its field order.
 */
#include "src/proto/wire/to_ui.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {
namespace {

// The reader's text without the position it adds.
std::string what(const std::string& error) {
  // The last marker is the one cut at, so a message that quotes similar text keeps its quote;
  // without a marker rfind gives npos and the whole text stays.
  return error.substr(0, error.rfind(" at line "));
}

// A line that reads without error gives "(read)", which the nesting test uses as its mark of
// success.
std::string error_of(std::string_view line) {
  return what(test::refusal(read_to_ui(line)));
}

// Every text written reads back and writes the same text again.
void expect_round_trip(const ToUi& m) {
  std::string line;
  append_line(line, m);
  // The one newline must be the last character, since a newline inside the JSON would split the
  // message in two for a reader that works line by line.
  ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
  auto back = read_to_ui(line);
  ASSERT_TRUE(back) << line << ": " << back.error();
  EXPECT_EQ(back->index(), m.index());
  std::string again;
  append_line(again, *back);
  // Text is compared instead of values because snapshots and deltas hold shared pointers, and
  // comparing those would compare addresses.
  EXPECT_EQ(again, line);
}

// A performance report with every field but `engine` and `lanes`.
std::string perf_without_engine_and_lanes() {
  std::string json = serde::to_json(PerfMeter{});
  // Each key includes its trailing comma, so what remains is valid JSON as long as both fields are
  // null and neither is the last. A key that is not found makes erase throw, which fails the test.
  for (std::string_view key : {R"("engine":null,)", R"("lanes":null,)"})
    json.erase(json.find(key), key.size());
  return json;
}

// Sends one message of each alternative, with some optional and nested fields filled so that more
// than empty lists and nulls is covered.
TEST(ToUi, EveryMessageRoundTrips) {
  MixerState state;
  state.tempo_bpm = 96.0f;
  Meters meters;
  meters.strips = {{StripId{12}, {0.5f, 0.25f}}};
  meters.limiters = {{1, -3.0f}};
  // 0.1 and 0.2 have no exact binary form, so this also shows that the text of a float leads back
  // to the same text.
  meters.inputs = DeviceLevels{"dev-1", {0.1f, 0.2f}};
  meters.recorder = RecMeter{};
  meters.devices.push_back(DeviceMeter{});
  PerfMeter perf;
  perf.lowest = std::tuple{std::int16_t{-12}, Limit::Plugins, std::uint64_t{1700000000}};
  perf.cores = {12, 80};
  perf.p_cores = 1;
  const ToUi messages[] = {
      to_ui::Hello{Hello{kProtocol, 1700000000, 4242}},
      to_ui::Snapshot{std::make_shared<const MixerState>(state)},
      to_ui::Delta{std::make_shared<const Delta>(delta::Batch{{delta::LayerAdded{}}})},
      to_ui::Meters{meters},
      to_ui::Perf{perf},
  };
  for (const auto& m : messages) expect_round_trip(m);
}

TEST(ToUi, WritesTheProtocolsShapes) {
  // The version is given as a literal, so the expected text does not depend on kProtocol.
  EXPECT_EQ(serde::to_json(ToUi{to_ui::Hello{Hello{223, 0, 1}}}),
            R"({"Hello":{"version":223,"exe_mtime":0,"pid":1}})");
  Meters meters;
  meters.strips = {{StripId{12}, {0.5f, 0.25f}}};
  // The writer puts out every field, with empty lists as [] and absent optionals as null; leaving
  // fields out is something only the reader allows. Pairs and arrays both become JSON arrays, so
  // strip 12 with its two levels is [12,[0.5,0.25]].
  EXPECT_EQ(serde::to_json(ToUi{to_ui::Meters{meters}}),
            R"({"Meters":{"strips":[[12,[0.5,0.25]]],"connections":[],"clips":0,"load":[],)"
            R"("devices":[],"limiters":[],"sections":[],"automix":[],"recorder":null,)"
            R"("playback":null,"play_levels":[],"inputs":null,"outputs":[],"spectra":[],)"
            R"("oscs":[]}})");
  const std::string perf = serde::to_json(PerfMeter{});
  for (std::string_view absent :
       {R"("lowest":null)", R"("engine":null)", R"("lanes":null)", R"("memory":null)"})
    EXPECT_NE(perf.find(absent), std::string::npos) << absent;
  // Neither the newtype nor the shared pointer adds a layer, and an alternative without payload is
  // a bare string, so only "Stopping" stands under "Delta".
  EXPECT_EQ(serde::to_json(ToUi{to_ui::Delta{std::make_shared<const Delta>(delta::Stopping{})}}),
            R"({"Delta":"Stopping"})");
}

TEST(ToUi, ReadsHello) {
  const Hello want{223, 0, 1};
  // The same greeting in four forms: fields in declared order, fields reordered with an unknown
  // one to skip, positional elements, and white space around the line.
  for (std::string line : {
           R"({"Hello":{"version":223,"exe_mtime":0,"pid":1}})",
           R"({"Hello":{"pid":1,"extra":[1,{"a":2}],"exe_mtime":0,"version":223}})",
           R"({"Hello":[223,0,1]})",
           " {\"Hello\":[223,0,1]} \n",
       }) {
    auto m = read_to_ui(line);
    ASSERT_TRUE(m) << line << ": " << m.error();
    // Checked first because std::get throws when another alternative is held.
    ASSERT_EQ(m->index(), 0u);
    EXPECT_EQ(std::get<to_ui::Hello>(*m).hello, want) << line;
  }
}

TEST(ToUi, ReadsMetersAndPerfWithTheirLaterFieldsLeftOut) {
  // The positional line stops after five elements, just before limiters, the first of the fields
  // that may be left out; those keep their initial values.
  for (
      std::string line : {
          R"({"Meters":{"strips":[],"connections":[],"clips":0,"load":[],"devices":[]}})",
          R"({"Meters":[[],[],0,[],[]]})",
          R"({"Meters":{"strips":[],"connections":[],"clips":0,"load":[],"devices":[],"extra":{"a":[1,2]}}})",
      }) {
    auto m = read_to_ui(line);
    ASSERT_TRUE(m) << line << ": " << m.error();
    EXPECT_EQ(std::get<to_ui::Meters>(*m).meters, Meters{}) << line;
  }
  // Six elements reach as far as limiters: strip 3 with levels 1 and 2, clips 7, then limiter 0 at
  // -1.5. The levels also show that a JSON integer is accepted for a float.
  auto m = read_to_ui(R"({"Meters":[[[3,[1,2]]],[],7,[],[],[[0,-1.5]]]})");
  ASSERT_TRUE(m) << m.error();
  Meters want;
  want.strips = {{StripId{3}, {1.0f, 2.0f}}};
  want.clips = 7;
  want.limiters = {{0, -1.5f}};
  EXPECT_EQ(std::get<to_ui::Meters>(*m).meters, want);

  const std::string perf = perf_without_engine_and_lanes();
  auto p = read_to_ui(R"({"Perf":)" + perf + "}");
  ASSERT_TRUE(p) << perf << ": " << p.error();
  EXPECT_EQ(std::get<to_ui::Perf>(*p).perf, PerfMeter{});
  std::string lowest = perf;
  // The 13 characters replaced are exactly "lowest":null, quotes included.
  lowest.replace(lowest.find(R"("lowest":null)"), 13, R"("lowest":[-12,"Plugins",0])");
  p = read_to_ui(R"({"Perf":)" + lowest + "}");
  ASSERT_TRUE(p) << p.error();
  const auto& got = std::get<to_ui::Perf>(*p).perf.lowest;
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<0>(*got), -12);
  EXPECT_EQ(std::get<1>(*got), Limit::Plugins);
}

TEST(ToUi, RefusesLinesThatAreNotOneMessage) {
  const std::string perf = perf_without_engine_and_lanes();
  std::string no_cores = perf;
  // The 11 characters erased are "cores":[] and its comma, which removes a required field and
  // leaves valid JSON.
  no_cores.erase(no_cores.find(R"("cores":[],)"), 11);
  std::string short_lowest = perf;
  short_lowest.replace(short_lowest.find(R"("lowest":null)"), 13, R"("lowest":[-12,"Plugins"])");
  struct Case {
    std::string line;
    std::string error;
  };
  // Too few and too many elements fail differently: [223,0] ends when index 2 is due and gives
  // "invalid length 2", while [223,0,1,7] fills all three fields and fails at the closing step as
  // "trailing characters".
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"  \n", "EOF while parsing a value"},
      {"[]", "expected value"},
      {R"("Hello")", "invalid type: unit variant, expected newtype variant"},
      {R"({"hello":{"version":223,"exe_mtime":0,"pid":1}})",
       "unknown variant `hello`, expected one of `Hello`, `Snapshot`, `Delta`, `Meters`, `Perf`"},
      {R"({1:2})", "key must be a string"},
      {R"({"Hello":{"version":223,"pid":1}})", "missing field `exe_mtime`"},
      {R"({"Hello":{"version":223,"version":224,"exe_mtime":0,"pid":1}})",
       "duplicate field `version`"},
      {R"({"Hello":[223,0]})", "invalid length 2, expected struct Hello with 3 elements"},
      {R"({"Hello":[223,0,1,7]})", "trailing characters"},
      {R"({"Hello":"x"})", R"(invalid type: string "x", expected struct Hello)"},
      {R"({"Hello":{"version":223.0,"exe_mtime":0,"pid":1}})",
       "invalid type: floating point `223.0`, expected u32"},
      {R"({"Hello":{"version":-1,"exe_mtime":0,"pid":1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"Hello":{"version":223,"exe_mtime":0,"pid":1}} x)", "trailing characters"},
      {R"({"Hello":{"version":223,"exe_mtime":0,"pid":1}})"
       "\n\n{}",
       "trailing characters"},
      {R"({"Delta":"LayerAdded","Meters":{}})", "expected value"},
      {R"({"Delta":[]})", "expected value"},
      {R"({"Meters":{"strips":[],"connections":[],"clips":0,"load":[]}})",
       "missing field `devices`"},
      {R"({"Meters":[[],[],0,[]]})", "invalid length 4, expected struct Meters with 15 elements"},
      {R"({"Meters":{"strips":[],"connections":[],"clips":0,"clips":1,"load":[],"devices":[]}})",
       "duplicate field `clips`"},
      {R"({"Meters":{"strips":[[12,[0.5]]],"connections":[],"clips":0,"load":[],"devices":[]}})",
       "invalid length 1, expected an array of length 2"},
      {R"({"Meters":{"strips":[[12,[0.5,0.25,1]]],"connections":[],"clips":0,"load":[],"devices":[]}})",
       "trailing characters"},
      {R"({"Meters":{"strips":[[12,[null,0.25]]],"connections":[],"clips":0,"load":[],"devices":[]}})",
       "invalid type: null, expected f32"},
      {R"({"Meters":{"strips":[],"connections":[],"clips":-1,"load":[],"devices":[]}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"Meters":7})", "invalid type: integer `7`, expected struct Meters"},
      {R"({"Perf":)" + no_cores + "}", "missing field `cores`"},
      {R"({"Perf":)" + short_lowest + "}", "invalid length 2, expected a tuple of size 3"},
      {R"({"Perf":[]})", "invalid length 0, expected struct PerfMeter with 10 elements"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the line printed tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.line), c.error) << c.line;
}

// A line may nest 128 arrays and objects, the message's own object and every batch level
// included; the 129th is refused before the reader goes deeper.
TEST(ToUi, NestsAtMost128Deep) {
  const auto hello_with = [](int arrays) {
    return R"({"Hello":{"version":223,"exe_mtime":0,"pid":1,"x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
  };
  // The message object and the Hello object take two levels, so 126 arrays reach exactly 128 and
  // 127 arrays reach 129.
  EXPECT_EQ(error_of(hello_with(126)), "(read)");
  EXPECT_EQ(error_of(hello_with(127)), "recursion limit exceeded");

  const auto batches = [](int levels) {
    std::string s = R"({"Delta":)";
    for (int i = 0; i < levels; ++i) s += R"({"Batch":[)";
    for (int i = 0; i < levels; ++i) s += "]}";
    return s + "}";
  };
  // Each batch adds an object and an array to the outer object: 63 batches make 1 + 126 = 127
  // levels, 64 make 129.
  EXPECT_EQ(error_of(batches(63)), "(read)");
  EXPECT_EQ(error_of(batches(64)), "recursion limit exceeded");
  // Hostile depth costs nothing more than the limit.
  EXPECT_EQ(error_of(R"({"Hello":{"x":)" + std::string(100000, '[')), "recursion limit exceeded");
}

}  // namespace
}  // namespace proto
