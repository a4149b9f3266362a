// Soak records: the soak file against its golden file, the reading rules of the record, its
// events, snapshots and variants, and the verdict.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/soak.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "platform/testing/source_dir.hpp"

namespace soak_test {

using proto::BenchSoak;
using proto::SoakEvent;
using proto::SoakGrade;
using proto::SoakWhat;
using proto::Thermal;
namespace what = proto::soak_what;
namespace end = proto::soak_end;

// An empty part counts as found, since find then returns 0.
bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// Reads a whole file below the source directory, byte for byte. A file that cannot be opened gives
// an empty string rather than an error, so the caller has to check for that.
std::string slurp(const std::string& rel) {
  std::ifstream in(std::string(::platform::testing::source_dir()) + "/" + rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sample shared by the golden file and the round trips. Its events mix variants with and
// without a payload. Changing a value here means changing the golden file too.
BenchSoak soak() {
  BenchSoak s;
  s.k = 256;
  s.session = "Friday show";
  s.secs_asked = 7200;
  s.since = 5000000000;  // beyond 32 bits
  s.takes = 719;
  s.end = end::Stopped{"the engine restarted"};
  s.events = {{5, what::Thermal{Thermal::Fair}, 1, "the computer"},
              {610, what::Concealed{}, 1, "Network Audio"},
              {3000, what::MemoryPressure{2}, 1, "memory"},
              {4100, what::PluginLate{}, 12, "Vocal and 2 more"},
              {5000, what::StreamStopped{}, 1, "the computer (no audio for 31 s)"}};
  proto::MemoryLoad m{34359738368, 17179869184, 1, 0, 600000000, 2400000000, 3};
  proto::BenchStats lap;
  lap.spare_pct = 35;
  lap.engine_p99_pct = 30.5f;
  lap.concealed = 1;
  lap.thermal = Thermal::Fair;
  // One snapshot has memory figures and one has none, so both states of the optional are written
  // and read.
  s.snaps = {{600, lap, m}, {1200, lap, std::nullopt}};
  return s;
}

TEST(BenchSoak, SoakFileMatchesGoldenAndReadsBack) {
  proto::BenchResult r;
  r.at = 5000007190;
  r.build = "0.1.0 (1773400000)";
  r.machine = "Studio Mac";
  r.clock = "Stage box";
  r.rate = 48000;
  r.block = 128;
  r.spec.mode = proto::BenchMode::Soak;
  r.spec.soak_k = 256;
  r.spec.soak_secs = 7200;
  r.spec.soak_session = true;
  r.limit = proto::bench_limit::Network{};
  r.thermal = {Thermal::Nominal, Thermal::Fair};
  r.soak = soak();
  const std::string golden = slurp("testdata/benchmark/benchmark-soak.txt");
  // Stops the test when slurp read nothing, before the comparisons below report a misleading
  // difference.
  ASSERT_FALSE(golden.empty());
  // to_text gives no final newline, so the one that ends the file is added.
  EXPECT_EQ(*serde::to_text(r, serde::Layout::Compact) + "\n", golden);
  // Reading starts from the stored file, not from the text just written, so the reader is held to
  // the stored form by itself.
  const auto back = serde::from_text<proto::BenchResult>(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(serde::from_json<proto::BenchResult>(serde::to_json(r)).value(), r);
}

// Fields of BenchSoak may be left out, those of SoakEvent may not, and SoakSnap lets memory go in
// the named form but not by position.
TEST(BenchSoak, ReadingRules) {
  for (const auto& empty :
       {serde::from_json<BenchSoak>("{}"), serde::from_json<BenchSoak>("[]"),
        serde::from_text<BenchSoak>("()"), serde::from_text<BenchSoak>("BenchSoak()")}) {
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, BenchSoak{});
  }
  // Positions follow the field order given to CV_RECORD, so the third element is secs_asked; the
  // six fields after it take their defaults.
  EXPECT_EQ(serde::from_json<BenchSoak>(R"([64,"S",60])").value().secs_asked, 60u);
  // Ten elements for nine fields: a surplus element is refused, while the unknown name in the next
  // check is skipped.
  EXPECT_FALSE(serde::from_json<BenchSoak>(R"([0,null,0,0,0,"Running",[],0,[],1])"));
  EXPECT_EQ(serde::from_json<BenchSoak>(R"({"k":8,"newer":{"a":1}})").value().k, 8);
  EXPECT_TRUE(has(proto::test::json_error<BenchSoak>(R"({"k":8,"k":9})"), "duplicate field `k`"));
  EXPECT_TRUE(
      has(proto::test::json_error<BenchSoak>(R"({"events":[{"secs":1,"what":"Slip","n":1}]})"),
          "missing field `who`"));
  EXPECT_TRUE(serde::from_json<SoakEvent>(R"([1,"Slip",1,"Stage box"])"));
  EXPECT_FALSE(serde::from_json<SoakEvent>(R"([1,"Slip",1])"));

  // The stats text comes from the writer, so these cases keep up with changes to the fields of
  // BenchStats.
  const std::string stats = serde::to_json(proto::BenchStats{});
  const auto snap = serde::from_json<proto::SoakSnap>(R"({"secs":60,"stats":)" + stats + "}");
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_FALSE(snap->memory);
  // By position the place of memory must be filled, if only with null.
  EXPECT_FALSE(serde::from_json<proto::SoakSnap>("[60," + stats + "]"));
  EXPECT_TRUE(serde::from_json<proto::SoakSnap>("[60," + stats + ",null]"));
  EXPECT_TRUE(has(proto::test::json_error<proto::SoakSnap>(R"({"stats":)" + stats + "}"),
                  "missing field `secs`"));

  const BenchSoak s = soak();
  EXPECT_EQ(serde::from_json<BenchSoak>(serde::to_json(s)).value(), s);
  EXPECT_EQ(serde::from_text<BenchSoak>(*serde::to_text(s)).value(), s);
  EXPECT_TRUE(has(serde::to_json(s), R"("since":5000000000,)"));
}

TEST(BenchSoak, VariantForms) {
  EXPECT_EQ(serde::to_json(proto::SoakEnd{end::Stopped{"why"}}), R"({"Stopped":"why"})");
  EXPECT_EQ(serde::to_json(SoakWhat{what::Thermal{Thermal::Serious}}), R"({"Thermal":"Serious"})");
  EXPECT_EQ(serde::to_json(SoakWhat{what::MemoryPressure{4}}), R"({"MemoryPressure":4})");
  EXPECT_EQ(*serde::to_text(SoakWhat{what::MemoryPressure{4}}), "MemoryPressure(4)");
  // A unit variant can be read from an object with a null value as well as from its bare name.
  EXPECT_EQ(serde::from_json<SoakWhat>(R"({"Slip":null})").value(), SoakWhat{what::Slip{}});
  EXPECT_EQ(serde::from_json<proto::SoakEnd>(R"("Completed")").value(),
            proto::SoakEnd{end::Completed{}});
  // Each name is tried against both types: where it belongs it fails for want of its payload,
  // elsewhere because the name is unknown.
  for (const char* bare : {R"("Stopped")", R"("Thermal")", R"("MemoryPressure")"}) {
    EXPECT_FALSE(serde::from_json<proto::SoakEnd>(bare)) << bare;
    EXPECT_FALSE(serde::from_json<SoakWhat>(bare)) << bare;
  }
  EXPECT_FALSE(serde::from_text<proto::SoakEnd>("Stopped"));
  EXPECT_FALSE(serde::from_text<SoakWhat>("Thermal"));
  // The message lists the accepted names in declaration order, so reordering the first
  // alternatives of the variant breaks this check.
  EXPECT_TRUE(has(proto::test::json_error<SoakWhat>(R"("Fire")"), "`OverPeriod`, `PoolStall`"));
  EXPECT_TRUE(has(proto::test::json_error<proto::SoakEnd>(R"("Done")"), "`Running`, `Completed`"));
}

// Makes a soak whose end lets verdict go on to the numbers. With the default events and more, the
// running time alone decides.
BenchSoak completed(std::uint32_t secs_asked, std::uint32_t takes,
                    std::vector<SoakEvent> events = {}, std::uint32_t more = 0) {
  BenchSoak s;
  s.secs_asked = secs_asked;
  s.takes = takes;
  s.end = end::Completed{};
  s.events = std::move(events);
  s.more_events = more;
  return s;
}

// The one kind of trouble that verdict can tolerate, and then only while n is 1.
SoakEvent lone(std::uint32_t secs, std::uint32_t n = 1) {
  return {secs, what::Concealed{}, n, "Network Audio"};
}

// The cases sit on both sides of each limit. With 3601 s asked two packets are allowed, and at 100
// and 3700 they are exactly 3600 s apart, so the grade is Warning. In the last case the second
// packet is at the 32-bit top: the capped spacing limit lets it through, and the count then fails
// it, 2 against 1 allowed.
TEST(BenchSoak, Verdict) {
  using G = std::optional<SoakGrade>;
  const SoakEvent fair{5, what::Thermal{Thermal::Fair}, 1, "the computer"};
  const SoakEvent nominal{9, what::Thermal{Thermal::Nominal}, 1, "the computer"};
  // Serious is the lowest level that harmless does not skip.
  const SoakEvent serious{9, what::Thermal{Thermal::Serious}, 1, "the computer"};
  const struct {
    BenchSoak soak;
    G want;
  } cases[] = {
      {completed(3600, 342), SoakGrade::Clean},  // exactly 95 %
      {completed(3600, 341), SoakGrade::Failed},
      {completed(3600, 360, {fair, nominal}), SoakGrade::Clean},
      {completed(3600, 360, {lone(100)}), SoakGrade::Warning},
      {completed(3600, 360, {lone(100), fair}), SoakGrade::Warning},
      {completed(7200, 720, {lone(100), lone(3699)}), SoakGrade::Failed},  // 3599 s apart
      {completed(3601, 361, {lone(100), lone(3700)}), SoakGrade::Warning},
      {completed(3600, 360, {lone(100), lone(3700)}), SoakGrade::Failed},  // one allowed
      {completed(3600, 360, {lone(100, 2)}), SoakGrade::Failed},
      {completed(3600, 360, {{100, what::PluginLate{}, 1, "Vocal"}}), SoakGrade::Failed},
      {completed(3600, 360, {serious}), SoakGrade::Failed},
      {completed(3600, 360, {}, 1), SoakGrade::Failed},
      {completed(3600, 341, {lone(100)}), SoakGrade::Failed},
      {completed(0, 0), SoakGrade::Clean},
      {completed(4294967295u, 4294967295u), SoakGrade::Clean},  // no overflow on the way
      {completed(3600, 360, {lone(4294967000u), lone(4294967295u)}), SoakGrade::Failed},
  };
  // The cases have no names, so a mismatch prints the whole record as JSON.
  for (const auto& c : cases) EXPECT_EQ(c.soak.verdict(), c.want) << serde::to_json(c.soak);

  // These numbers would be graded Clean, so the absent verdict below comes from the end state
  // alone.
  BenchSoak stopped = completed(3600, 360);
  stopped.end = end::Stopped{"the audio device stopped"};
  EXPECT_EQ(stopped.verdict(), std::nullopt);
  stopped.end = end::Running{};
  EXPECT_EQ(stopped.verdict(), std::nullopt);
  stopped.end = end::Cancelled{};
  EXPECT_EQ(stopped.verdict(), std::nullopt);
}

}  // namespace soak_test
