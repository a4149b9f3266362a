// Link records: defaults and reading rules in both notations, device identities and
// equality.

#include <gtest/gtest.h>

#include <string>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/link.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace link_test {

using proto::LinkConfig;
using proto::LinkStatus;
using proto::LinkWant;

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// Name, outs, leeway and network differ from their defaults, so a round trip that lost one of them
// would compare unequal to a fresh stage().
LinkConfig stage() {
  return LinkConfig{2, "Stage", 8, 2, 96, false, 32, "en0"};
}

TEST(LinkConfig, DefaultsAndReadingRules) {
  // Reading requires id and ins; the other six fields are filled in, leeway with 48 and period
  // with 32.
  const auto minimal = serde::from_json<LinkConfig>(R"({"id":1,"ins":2})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (LinkConfig{1, "", 2, 0, 48, false, 32, ""}));
  EXPECT_EQ(serde::to_json(*minimal),
            R"({"id":1,"name":"","ins":2,"outs":0,"leeway":48,"auto":false,"period":32,)"
            R"("network":""})");
  EXPECT_EQ(*serde::to_text(*minimal, serde::Layout::Compact),
            R"((id:1,name:"",ins:2,outs:0,leeway:48,auto:false,period:32,network:""))");
  EXPECT_TRUE(has(proto::test::json_error<LinkConfig>(R"({"ins":2})"), "missing field `id`"));
  EXPECT_TRUE(has(proto::test::json_error<LinkConfig>(R"({"id":1})"), "missing field `ins`"));
  // 65536 is one past the largest 16-bit value and must fail the read instead of wrapping to 0.
  EXPECT_TRUE(has(proto::test::json_error<LinkConfig>(R"({"id":1,"ins":65536})"), "u16"));
  EXPECT_TRUE(has(proto::test::json_error<LinkConfig>(R"({"id":1,"ins":2,"ins":3})"),
                  "duplicate field `ins`"));
  // The text form may carry the record's name, and a field the record does not know is skipped
  // with its value.
  auto named = serde::from_text<LinkConfig>(R"(LinkConfig(id: 1, ins: 2, colour: "red"))");
  ASSERT_TRUE(named) << named.error();
  EXPECT_FALSE(has(serde::to_json(*named), "colour"));
  // A different record name is refused even though both fields would fit LinkConfig.
  EXPECT_FALSE(serde::from_text<LinkConfig>(R"(LinkStatus(id: 1, ins: 2))"));
  EXPECT_EQ(serde::from_text<LinkConfig>(*serde::to_text(stage())).value(), stage());
}

TEST(LinkStatus, DefaultsAndReadingRules) {
  const auto bare =
      serde::from_json<LinkStatus>(R"({"id":2,"peer":"","late":0,"holes":1,"empty":2,"saved":3})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->control || bare->no_beacons);
  EXPECT_EQ(bare->leeway, 0u);
  EXPECT_FALSE(bare->margin_us);
  EXPECT_FALSE(bare->cue);
  // Each entry leaves out one of the six required fields, and its second value is the name the
  // error must report.
  const std::pair<const char*, const char*> missing[] = {
      {R"({"peer":"","late":0,"holes":1,"empty":2,"saved":3})", "id"},
      {R"({"id":2,"late":0,"holes":1,"empty":2,"saved":3})", "peer"},
      {R"({"id":2,"peer":"","holes":1,"empty":2,"saved":3})", "late"},
      {R"({"id":2,"peer":"","late":0,"empty":2,"saved":3})", "holes"},
      {R"({"id":2,"peer":"","late":0,"holes":1,"saved":3})", "empty"},
      {R"({"id":2,"peer":"","late":0,"holes":1,"empty":2})", "saved"},
  };
  for (const auto& [json, field] : missing)
    EXPECT_TRUE(has(proto::test::json_error<LinkStatus>(json),
                    std::string("missing field `") + field + "`"))
        << json;

  LinkStatus s = *bare;
  // A negative margin and a set cue make the round trip cover the sign and a nested record.
  s.margin_us = -250;
  s.cue = proto::CueStatus{};
  s.cue->number = 4;
  for (const auto& back : {serde::from_json<LinkStatus>(serde::to_json(s)),
                           serde::from_text<LinkStatus>(*serde::to_text(s))}) {
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  EXPECT_TRUE(has(*serde::to_text(s, serde::Layout::Compact), "margin_us:Some(-250)"));
  // Zero is a measured margin, so it must come back as a set optional and not as absent.
  s.margin_us = 0;
  EXPECT_TRUE(serde::from_json<LinkStatus>(serde::to_json(s)).value().margin_us);
  LinkStatus other_cue = s;
  other_cue.cue->any_plays = true;
  EXPECT_NE(other_cue, s);
}

TEST(LinkWant, ReadingRules) {
  const auto none = serde::from_json<LinkWant>(R"({"link":2,"leeway":96,"auto":false})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->late);
  // An explicit null and a missing late both read as an empty optional.
  EXPECT_EQ(
      serde::from_json<LinkWant>(R"({"link":2,"leeway":96,"auto":false,"late":null})").value(),
      *none);
  // Here auto has no default, unlike in LinkConfig, so leaving it out is an error.
  EXPECT_TRUE(
      has(proto::test::json_error<LinkWant>(R"({"link":2,"leeway":96})"), "missing field `auto`"));
  // The pair is a two-element array: the strip ids 4 and 7 as bare numbers, then the Late choice
  // as an object keyed by its name. 2.5 has an exact float value, so the same text is written
  // back.
  const auto late =
      serde::from_json<LinkWant>(R"({"link":2,"leeway":96,"auto":true,"late":[[4,7],{"Ms":2.5}]})");
  ASSERT_TRUE(late) << late.error();
  ASSERT_TRUE(late->late);
  EXPECT_EQ(late->late->first, (std::vector<proto::StripId>{{4}, {7}}));
  EXPECT_EQ(late->late->second, proto::Late{proto::late::Ms{2.5f}});
  EXPECT_EQ(serde::to_json(*late),
            R"({"link":2,"leeway":96,"auto":true,"late":[[4,7],{"Ms":2.5}]})");
}

TEST(LinkConfig, DeviceAndNames) {
  EXPECT_EQ((LinkConfig{0, "", 1}).device(), (proto::DeviceInfo{"link:0", "Tessarine"}));
  EXPECT_EQ((LinkConfig{4294967295u, "Stage", 1}).device(),
            (proto::DeviceInfo{"link:4294967295", "Stage"}));
  // A name of one space is not empty, so the default does not replace it.
  EXPECT_EQ((LinkConfig{1, " ", 1}).device().name, " ");
}

TEST(LinkConfig, Equality) {
  LinkConfig other_period = stage();
  other_period.period = 64;
  EXPECT_NE(other_period, stage());
  // Both lists hold the same links; the order alone makes them unequal.
  const std::vector<LinkConfig> links = {stage(), LinkConfig{3, "Side", 2}};
  EXPECT_NE(links, (std::vector<LinkConfig>{links[1], links[0]}));
}

}  // namespace link_test
