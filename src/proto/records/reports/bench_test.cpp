// Benchmark records: the result file against its golden files, the reading rules of
// statistics, limits, steps, benchmark plans and progress records, the row checks and the
// result's derived fields.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/bench_run.hpp"
#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "platform/testing/source_dir.hpp"

namespace bench_test {

using proto::BenchLimit;
using proto::BenchPlugin;
using proto::BenchResult;
using proto::BenchSpec;
using proto::BenchStats;
using proto::BenchStep;
using proto::Limit;
using proto::Thermal;
namespace limit = proto::bench_limit;

// Lets a test pin only the telling part of an error or output text, so the wording around it may
// change. An empty part would match everything, so pass real text.
bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// Reads a file under the source directory, byte for byte because of binary mode. A file that can't
// be opened gives an empty string and no error, so callers check for empty before they compare.
std::string slurp(const std::string& rel) {
  std::ifstream in(std::string(::platform::testing::source_dir()) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds statistics in which only the spare percentage and the thermal state vary. over_period and
// device keep their defaults. 41.5 and 62.25 are exact in binary, so a round trip through text can
// be compared with plain equality.
BenchStats stats(std::int16_t spare, Thermal t) {
  BenchStats s;
  s.spare_pct = spare;
  s.by = Limit::Plugins;
  s.engine_p99_pct = 41.5f;
  s.plugin_worst_pct = 62.25f;
  s.margin_min_us = -120;
  s.concealed = 1;
  s.late = 2;
  s.thermal = t;
  return s;
}

// The one result that both golden files describe: changing a value here means changing
// benchmark.txt and benchmark.json too. The plan and progress tests also borrow it as a sample
// with many fields filled.
BenchResult ladder_result() {
  BenchResult r;
  r.at = 1773518709;
  r.secs = 1260;
  r.build = "0.1.0 (1773400000)";
  r.machine = "Studio Mac";
  r.p_cores = 8;
  r.clock = "Network Audio";
  r.network_clock = true;
  r.receive_ms = 1.5f;
  r.followers = {{"Tessarine", "Cue player"}, {"Follower", "Stage box"}};
  r.rate = 48000;
  r.block = 64;
  // The two rows cover different plugin kinds, widths and block settings: one has its own block of
  // 128, the other has none and is written without a value.
  r.workers = 5;
  r.spec.plugins = {BenchPlugin{proto::insert::Vst3{"/Library/Audio/Plug-Ins/VST3/Comp.vst3",
                                                    "Comp", false, -1.5f, 0.75f, 2},
                                4, proto::Width::Stereo, 128},
                    BenchPlugin{proto::insert::TestDelay{64}, 1, proto::Width::Mono, std::nullopt}};
  r.spec.mode = proto::BenchMode::Long;
  r.max_k = 100;
  // Derived rather than typed in, so the golden files also hold what recommended_of gives: 80 for
  // a maximum of 100.
  r.recommended = proto::recommended_of(r.max_k);
  r.limit = limit::Headroom{Limit::PerformanceCores};
  // The steps stand in the order they were tried, not by size: 64 held, 128 did not, then 100
  // held.
  r.ladder = {{64, true, stats(30, Thermal::Nominal)},
              {128, false, stats(-5, Thermal::Fair)},
              {100, true, stats(8, Thermal::Fair)}};
  // Works because the last step is the one at max_k, 100. A step added after it would put the
  // wrong statistics here.
  r.at_k = r.ladder.back().stats;
  r.thermal = {Thermal::Nominal, Thermal::Fair};
  return r;
}

// Compares the written bytes with the golden files first, then reads the same files back, so a
// change in the writer and a change in the reader show up separately.
TEST(BenchResult, FilesMatchGoldenAndReadBack) {
  const BenchResult r = ladder_result();
  const std::string text = slurp("testdata/benchmark/benchmark.txt");
  const std::string json = slurp("testdata/benchmark/benchmark.json");
  // slurp gives an empty string for a missing file; stopping here tells that apart from a
  // difference in format.
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(json.empty());
  // The golden text uses the compact layout. Both files end in a newline that the writer doesn't
  // add, and the readers below must accept it.
  EXPECT_EQ(*serde::to_text(r, serde::Layout::Compact) + "\n", text);
  EXPECT_EQ(serde::to_json(r) + "\n", json);
  const auto from_text = serde::from_text<BenchResult>(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, r);
  const auto from_json = serde::from_json<BenchResult>(json);
  ASSERT_TRUE(from_json) << from_json.error();
  EXPECT_EQ(*from_json, r);
  // The default layout has no golden file; it only has to read back to the same value.
  EXPECT_EQ(serde::from_text<BenchResult>(*serde::to_text(r)).value(), r);
}

// Each case edits the JSON of a default result, so the edit is the only thing that can make
// reading fail. The edits search for exact text: if the writer's spacing or defaults change, find
// returns npos and erase or replace throws.
TEST(BenchResult, ReadingRules) {
  const std::string json = serde::to_json(BenchResult{});
  std::string older = json;  // without receive_ms, followers, max_k and soak
  // The comma belongs to each pattern so that valid JSON remains. soak is the last field, so its
  // comma comes before it, not after.
  for (const char* key :
       {R"("receive_ms":null,)", R"("followers":[],)", R"("max_k":null,)", R"(,"soak":null)"})
    older.erase(older.find(key), std::string_view(key).size());
  const auto read = serde::from_json<BenchResult>(older);
  ASSERT_TRUE(read) << read.error() << "\n" << older;
  // The four absent fields take their defaults, which keeps results without them readable.
  EXPECT_EQ(*read, BenchResult{});

  std::string no_secs = json;
  // Nine characters cover the key, the zero and the comma. secs has a default in the struct, yet a
  // reader insists on it, unlike the four fields above.
  no_secs.erase(no_secs.find(R"("secs":0,)"), 9);
  EXPECT_TRUE(has(proto::test::json_error<BenchResult>(no_secs), "missing field `secs`"));
  // This object lacks nearly every required field as well, but the duplicate is what gets
  // reported.
  EXPECT_TRUE(
      has(proto::test::json_error<BenchResult>(R"({"at":1,"at":2})"), "duplicate field `at`"));
  std::string bad_limit = json;
  // Thermal is the name of another record type, not of a limit, so the value is refused instead of
  // falling back to a default.
  bad_limit.replace(bad_limit.find(R"("limit":"Engine")"), 16, R"("limit":"Thermal")");
  EXPECT_FALSE(serde::from_json<BenchResult>(bad_limit));
  std::string triple = json;
  // The pattern includes the opening bracket, so it finds the result's own pair of states and not
  // the single state inside at_k. The pair takes exactly two values; a third is an error.
  triple.replace(triple.find(R"("thermal":["Unknown","Unknown"])"), 31,
                 R"("thermal":["Unknown","Unknown","Fair"])");
  EXPECT_FALSE(serde::from_json<BenchResult>(triple));
  std::string extra = json;
  // Position 1 is just after the opening brace. A key the reader doesn't know is skipped together
  // with its nested value.
  extra.insert(1, R"("new_field":{"x":[1,2]},)");
  EXPECT_TRUE(serde::from_json<BenchResult>(extra));

  // The array form needs all 21 values.
  EXPECT_TRUE(has(proto::test::json_error<BenchResult>(
                      R"([0,0,"","",0,"",false,null,[],0,0,0,{},null,0,false,"Cap",)"
                      R"([0,"Engine",0,0,null,0,0,0,0],[],["Unknown","Unknown"]])"),
                  "invalid length 20"));
  EXPECT_TRUE(serde::from_json<BenchResult>(
      R"([0,0,"","",0,"",false,null,[],0,0,0,{},null,0,false,"Cap",)"
      R"([0,"Engine",0,0,null,0,0,0,0],[],["Unknown","Unknown"],null])"));
  // In the text form the type's name is checked: a record under another name is refused, and the
  // error says which name was expected.
  EXPECT_TRUE(has(proto::test::text_error<BenchResult>(R"(BenchStats(at: 1))"), "BenchResult"));
}

// Checks the recommended channel count first, then the order in which soak_limit weighs the
// counters.
TEST(BenchResult, DerivedFields) {
  EXPECT_EQ(proto::recommended_of(std::nullopt), 0);
  // The pairs fit four fifths of the maximum, rounded down to a multiple of 8: 64 gives 51.2, so
  // 48; 9 gives 7.2, so 0. The last pair covers the top of the 16-bit range.
  const std::pair<std::uint16_t, std::uint16_t> shares[] = {{9, 0},    {10, 8},   {64, 48},
                                                            {100, 80}, {128, 96}, {65535, 52424}};
  for (const auto& [k, want] : shares) EXPECT_EQ(proto::recommended_of(k), want) << k;

  // The counters are set one after another and none is cleared, so each new answer also proves
  // that the newest counter outranks those before it. The rank from the top is over_period,
  // device, late, concealed. Reordering these steps would lose that proof.
  BenchStats s;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Cap{}});
  // One concealed event is tolerated and the answer stays Cap; the second one makes it Network.
  s.concealed = 1;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Cap{}});
  s.concealed = 2;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Network{}});
  s.late = 1;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Plugins{}});
  s.device = 1;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Device{}});
  s.over_period = 1;
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Engine{}});
  // With blocks over their period, the by field matters too: Machine turns the answer from Engine
  // into a Headroom limit that names the machine.
  s.by = Limit::Machine;  // every block over its period was the machine's
  EXPECT_EQ(proto::soak_limit(s), BenchLimit{limit::Headroom{Limit::Machine}});
}

// Shows which statistics fields may be missing: margin_min_us and thermal in an object, but only
// thermal in an array, where values are known by position alone.
TEST(BenchStats, ReadingRules) {
  const BenchStats full = stats(-5, Thermal::Serious);
  EXPECT_EQ(serde::from_json<BenchStats>(serde::to_json(full)).value(), full);
  EXPECT_EQ(serde::from_text<BenchStats>(*serde::to_text(full)).value(), full);
  // A negative spare percentage is legal and keeps its sign; the compact layout puts no space
  // after the colon.
  EXPECT_TRUE(has(*serde::to_text(full, serde::Layout::Compact), "spare_pct:-5,"));

  // Leaves out margin_min_us and thermal and adds the unknown key x. The first two read as no
  // value and Unknown, and x is ignored.
  const auto short_form = serde::from_json<BenchStats>(R"({"spare_pct":1,"by":"Memory",)"
                                                       R"("engine_p99_pct":1,"plugin_worst_pct":2,)"
                                                       R"("concealed":0,"late":0,"over_period":0,)"
                                                       R"("device":0,"x":[]})");
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_FALSE(short_form->margin_min_us);
  EXPECT_EQ(short_form->thermal, Thermal::Unknown);
  EXPECT_TRUE(
      has(proto::test::json_error<BenchStats>(R"({"by":"Memory","engine_p99_pct":1,)"
                                              R"("plugin_worst_pct":2,"concealed":0,"late":0,)"
                                              R"("over_period":0,"device":0})"),
          "missing field `spare_pct`"));
  EXPECT_TRUE(
      has(proto::test::json_error<BenchStats>(R"({"late":1,"late":2})"), "duplicate field `late`"));
  // All required fields are present, so the unknown name Disk is the sole reason for the refusal.
  EXPECT_FALSE(serde::from_json<BenchStats>(R"({"spare_pct":1,"by":"Disk","engine_p99_pct":1,)"
                                            R"("plugin_worst_pct":2,"concealed":0,"late":0,)"
                                            R"("over_period":0,"device":0})"));
  // The full array has ten values. Nine are enough because thermal comes last, while the margin
  // must hold its place with null. Eight are too few and eleven too many.
  const auto nine = serde::from_json<BenchStats>(R"([3,"Engine",1,2,null,0,0,0,0])");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->thermal, Thermal::Unknown);
  EXPECT_FALSE(serde::from_json<BenchStats>(R"([3,"Engine",1,2,null,0,0,0])"));
  EXPECT_FALSE(serde::from_json<BenchStats>(R"([3,"Engine",1,2,null,0,0,0,0,"Fair",1])"));
  // The text form follows the same rule for absent fields, and whole numbers are accepted where
  // the field is a float.
  EXPECT_EQ(serde::from_text<BenchStats>(
                R"(BenchStats(spare_pct: 1, by: Engine, engine_p99_pct: 0, plugin_worst_pct: 0,)"
                R"( concealed: 0, late: 0, over_period: 0, device: 0))")
                .value()
                .spare_pct,
            1);
}

// A limit without a payload is written as a plain name and may also be read as an object holding
// null. Headroom carries a Limit, so it needs the object form and its bare name is refused.
TEST(BenchLimit, Forms) {
  EXPECT_EQ(serde::from_json<BenchLimit>(R"({"Headroom":"Memory"})").value(),
            BenchLimit{limit::Headroom{Limit::Memory}});
  EXPECT_EQ(serde::from_json<BenchLimit>(R"("Cap")").value(), BenchLimit{limit::Cap{}});
  EXPECT_EQ(serde::from_json<BenchLimit>(R"({"Device":null})").value(),
            BenchLimit{limit::Device{}});
  EXPECT_FALSE(serde::from_json<BenchLimit>(R"("Headroom")"));
  // The error repeats the unknown name, which helps to find it in a long file.
  EXPECT_TRUE(has(proto::test::json_error<BenchLimit>(R"("Disk")"), "Disk"));
  const BenchLimit h = limit::Headroom{Limit::PerformanceCores};
  EXPECT_EQ(*serde::to_text(h), "Headroom(PerformanceCores)");
  EXPECT_EQ(serde::from_text<BenchLimit>("Headroom(PerformanceCores)").value(), h);
}

// A step is written as an array of exactly three values, so two or four are refused. A default in
// its statistics doesn't shorten it.
TEST(BenchStep, IsATripleOfCountHeldStats) {
  const BenchStep step{64, true, stats(10, Thermal::Fair)};
  EXPECT_EQ(serde::from_json<BenchStep>(serde::to_json(step)).value(), step);
  EXPECT_FALSE(serde::from_json<BenchStep>(R"([64,true])"));
  const std::string stats_json = serde::to_json(step.stats);
  EXPECT_FALSE(serde::from_json<BenchStep>("[64,true," + stats_json + ",1]"));
  // 65536 is one more than a 16-bit count can hold; it must fail rather than wrap to 0.
  EXPECT_FALSE(serde::from_json<BenchStep>("[65536,true," + stats_json + "]"));
  const std::vector<BenchStep> steps = {step, {72, false, {}}};
  EXPECT_EQ(serde::from_text<std::vector<BenchStep>>(*serde::to_text(steps)).value(), steps);
}

TEST(BenchSpec, DefaultsAndReadingRules) {
  // Pins the field names, their order and the defaults in one string. A changed default also
  // changes what an empty plan means when it is read.
  EXPECT_EQ(
      serde::to_json(BenchSpec{}),
      R"({"plugins":[],"mode":"Quick","soak_k":128,"soak_secs":3600,"soak_session":false,"top":null})");
  // Every field of a plan may be absent, in JSON as in text, where the type's name may be left out
  // too.
  EXPECT_EQ(serde::from_json<BenchSpec>("{}").value(), BenchSpec{});
  EXPECT_EQ(serde::from_text<BenchSpec>("()").value(), BenchSpec{});
  const auto one = serde::from_json<BenchSpec>(
      R"({"plugins":[{"kind":{"TestDelay":8},"count":2,"width":"Stereo"}],"later":1})");
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->plugins.size(), 1u);
  EXPECT_FALSE(one->plugins[0].plugin_block);
  EXPECT_EQ(one->mode, proto::BenchMode::Quick);
  EXPECT_EQ(one->soak_k, 128);
  // A plan needs no fields, but each plugin row does: only its plugin_block may be missing, as the
  // row above shows. The error of the inner record comes out unchanged enough to name the field.
  EXPECT_TRUE(
      has(proto::test::json_error<BenchSpec>(R"({"plugins":[{"kind":{"TestDelay":8},"count":2}]})"),
          "missing field `width`"));
  EXPECT_TRUE(
      has(proto::test::json_error<BenchSpec>(R"({"mode":"Medium"})"), "`Quick`, `Long`, `Soak`"));
  // 100 is off the grid of 8 and 30 seconds is under a minute, both outside what RowChecks
  // accepts. Reading and checking are separate, so a stored plan can still be loaded and shown.
  EXPECT_EQ(
      serde::from_json<BenchSpec>(R"({"mode":"Long","soak_k":100,"soak_secs":30})").value().soak_k,
      100);  // stored as read; only a run refuses it
  // A plan's array may stop early and the rest takes defaults. A plugin row's array may not: it
  // needs its fourth value, although an object may leave out plugin_block.
  EXPECT_EQ(serde::from_json<BenchSpec>(R"([[],"Soak"])").value().mode, proto::BenchMode::Soak);
  EXPECT_FALSE(serde::from_json<BenchPlugin>(R"([{"TestDelay":8},2,"Mono"])"));
  const BenchSpec spec = ladder_result().spec;
  EXPECT_EQ(serde::from_text<BenchSpec>(*serde::to_text(spec, serde::Layout::Compact)).value(),
            spec);
}

// Pins the text of each refusal and the order of the checks: counts, blocks, plugin settings, soak
// channels, soak length. Only the first failure is returned, so this order decides which message
// appears.
TEST(BenchSpec, RowChecks) {
  // The delay of 1 is within range, so a row built here can fail only by its count or its block.
  const auto row = [](std::uint16_t count, std::optional<std::uint32_t> block = std::nullopt) {
    return BenchPlugin{proto::insert::TestDelay{1}, count, proto::Width::Mono, block};
  };
  const auto check = [](std::vector<BenchPlugin> rows, std::uint16_t soak_k = 128,
                        std::uint32_t soak_secs = 3600) {
    BenchSpec s;
    s.plugins = std::move(rows);
    s.soak_k = soak_k;
    s.soak_secs = soak_secs;
    // The mode stays at its default, which is not Soak, and the soak fields are checked all the
    // same.
    return proto::bench_rows_refusal(s);
  };
  const std::string count = "from 1 to 64 of each plugin";
  const std::string block = "a plugin block is from 16 to 1024 frames";
  const std::string kind = "a plugin's settings are out of range";
  const std::string soak_k = "a soak holds 0 to 512 channels in steps of 8";
  const std::string soak_secs = "a soak runs from 1 minute to 12 hours";
  // Its count is good and it has no block, so only the settings check can refuse this row.
  BenchPlugin loud{proto::insert::Vst3{"/p.vst3", "P", false, 30.0f, 1.0f, 0}, 1,
                   proto::Width::Mono, std::nullopt};
  // Cases with two faults fix the order. A bad block in the second row wins over bad settings in
  // the first, so a check runs over all rows before the next one starts. The others sit on the
  // edges: 60 and 43200 seconds pass, 59 and 43201 don't.
  const struct {
    std::vector<BenchPlugin> rows;
    std::uint16_t k;
    std::uint32_t secs;
    std::optional<std::string> want;
  } cases[] = {
      {{}, 128, 3600, std::nullopt},
      {{row(1), row(64, 16), row(2, 1024)}, 0, 60, std::nullopt},
      {{row(0)}, 128, 3600, count},
      {{row(65)}, 128, 3600, count},
      {{row(1, 15), row(0)}, 128, 3600, count},  // every count is checked before any block
      {{row(1, 15)}, 128, 3600, block},
      {{row(1, 1025)}, 128, 3600, block},
      {{loud, row(1, 1025)}, 128, 3600, block},
      {{row(1), loud}, 128, 3600, kind},
      {{}, 4, 3600, soak_k},
      {{}, 520, 3600, soak_k},
      {{}, 512, 3600, std::nullopt},
      {{loud}, 4, 3600, kind},
      {{}, 128, 59, soak_secs},
      {{}, 128, 43201, soak_secs},
      {{}, 128, 43200, std::nullopt},
      {{}, 4, 59, soak_k},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.rows, c.k, c.secs), c.want) << serde::to_json(c.rows);
  // A ladder's top: on the grid of 8, from 8 to 512.
  const std::string top = "a ladder's top is 8 to 512 channels in steps of 8";
  // 12 is in range but off the grid, 520 is on the grid but too large, and 0 is refused here
  // although a soak accepts 0 channels. A plan with no top passes, as the cases above show.
  for (const auto& [t, want] :
       std::vector<std::pair<std::uint16_t, std::optional<std::string>>>{{8, std::nullopt},
                                                                         {16, std::nullopt},
                                                                         {512, std::nullopt},
                                                                         {0, top},
                                                                         {12, top},
                                                                         {520, top}}) {
    BenchSpec s;
    s.top = t;
    EXPECT_EQ(proto::bench_rows_refusal(s), want) << t;
  }
}

// Covers the progress record from empty to full: what may be absent, which errors name which
// field, and a round trip with the optional parts filled in.
TEST(Benchmark, ProgressRecord) {
  const auto empty = serde::from_json<proto::Benchmark>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, proto::Benchmark{});
  EXPECT_EQ(serde::to_json(*empty),
            R"({"run":null,"result":null,"last_spec":null,"error":null,"soak":null})");
  EXPECT_TRUE(has(proto::test::json_error<proto::Benchmark>(R"({"error":"a","error":"b"})"),
                  "duplicate field `error`"));

  const std::string spec = serde::to_json(BenchSpec{});
  // Leaves out best, tried and soak, which then read as no value, an empty list and no value. The
  // other fields are required.
  const auto run = serde::from_json<proto::BenchRun>(
      R"({"spec":)" + spec + R"(,"phase":"Measuring","k":64,"step":2,"started":1773518709})");
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->best);
  EXPECT_TRUE(run->tried.empty());
  EXPECT_FALSE(run->soak);
  EXPECT_TRUE(has(proto::test::json_error<proto::BenchRun>(
                      R"({"spec":)" + spec + R"(,"phase":"Measuring","k":64,"step":2})"),
                  "missing field `started`"));
  // Both spec and k are absent here, and the error names spec.
  EXPECT_TRUE(
      has(proto::test::json_error<proto::BenchRun>(R"({"phase":"Measuring","step":2,"started":1})"),
          "missing field `spec`"));
  EXPECT_TRUE(
      has(proto::test::json_error<proto::BenchRun>(R"({"k":1,"k":2})"), "duplicate field `k`"));
  // Names are matched by case: measuring is not Measuring.
  EXPECT_FALSE(serde::from_json<proto::BenchRun>(
      R"({"spec":)" + spec + R"(,"phase":"measuring","k":64,"step":2,"started":1})"));

  proto::Benchmark b;
  // Must come before the lines below, which reach through b.run and need it to hold a value.
  b.run = *run;
  b.run->best = 48;
  b.run->tried = {{32, true, Thermal::Nominal}, {64, false, Thermal::Fair}};
  b.run->soak = proto::BenchSoak{};
  b.result = ladder_result();
  b.last_spec = BenchSpec{};
  b.error = "the audio device stopped";
  // Each tried entry is a bare triple of count, held and thermal state, so it stays much shorter
  // than a ladder step with its statistics.
  EXPECT_TRUE(has(serde::to_json(b), R"("tried":[[32,true,"Nominal"],[64,false,"Fair"]])"));
  EXPECT_EQ(serde::from_json<proto::Benchmark>(serde::to_json(b)).value(), b);
  EXPECT_EQ(serde::from_text<proto::Benchmark>(*serde::to_text(b)).value(), b);
  // Changes one value deep inside the list, to show that equality looks that far. Without this,
  // the round trips above could pass while losing data.
  proto::Benchmark hotter = b;
  hotter.run->tried[1].thermal = Thermal::Serious;
  EXPECT_NE(hotter, b);
  EXPECT_FALSE(serde::from_json<proto::BenchTried>(R"([32,true,"Nominal",1])"));

  // The list is kept by hand: a new phase is tested only once it is added here.
  for (const auto phase :
       {proto::BenchPhase::Preparing, proto::BenchPhase::Loading, proto::BenchPhase::Settling,
        proto::BenchPhase::Measuring, proto::BenchPhase::Confirming, proto::BenchPhase::Soaking,
        proto::BenchPhase::Restoring}) {
    EXPECT_EQ(serde::from_json<proto::BenchPhase>(serde::to_json(phase)).value(), phase);
    EXPECT_EQ(serde::from_text<proto::BenchPhase>(*serde::to_text(phase)).value(), phase);
  }
  EXPECT_EQ(serde::from_json<proto::BenchPhase>(R"({"Soaking":null})").value(),
            proto::BenchPhase::Soaking);
}

}  // namespace bench_test
