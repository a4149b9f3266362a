/*
 * Checks how DNS-SD TXT records are read, from two sides: hand-written string lists probe which
 * entries are accepted, and records built by the `records` functions must read back to the values
 * they were made from. Both kinds pass through `txt`, which encodes the strings into record bytes
 * before a parser sees them.
 */
#include "src/engine/net/lookup_txt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aoip/src/dnssd.hpp"
#include "src/engine/net/records.hpp"

namespace engine::net {
namespace lookup_txt_test {

std::vector<std::uint8_t> txt(const std::vector<std::string>& s) {
  return *aoip::dnssd::txt_record(s);
}

TEST(LookupTxt, FlowEntry) {
  EXPECT_EQ(flow_entry(txt({"txtvers=2", "b.2", "b.2=3", "at2"})), (FlowEntry{2, 3}));
  // `b.x=1` has the entry's form but no number, and it ends the search, so the valid `b.2=3`
  // behind it is not used. A bare `b.2` without `=`, as above, is passed over instead.
  EXPECT_FALSE(flow_entry(txt({"b.x=1", "b.2=3"})));  // the first decides
  EXPECT_EQ(flow_entry(txt({"\xFF\xFE", "b", "b.+7=+1"})), (FlowEntry{7, 1}));
  for (const char* bad : {"b.=1", "b.2=", "b.2=+", "b.2=-1", "b.70000=1", "b.2=256", "b.2=1x"})
    EXPECT_FALSE(flow_entry(txt({bad}))) << bad;
  EXPECT_FALSE(flow_entry(txt({"txtvers=2", "at2"})));

  // What our own channel record says reads back.
  proto::AoipConfig cfg;
  cfg.native_tx = 8;
  const records::Shape shapes[] = {{4, {3, 7}, 16, {}}};
  // Channel 7 stands second in the channel list of shape 4, hence `{4, 2}`.
  EXPECT_EQ(flow_entry(txt(records::chan_txt(cfg, 2, 16, 7, shapes))), (FlowEntry{4, 2}));
  EXPECT_EQ(record_latency(txt(records::chan_txt(cfg, 2, 16, 7, shapes))), 1'000'000u);
}

TEST(LookupTxt, FlowRecordCheck) {
  const records::Shape ours{3, {1, 2, 3, 4, 5, 6, 7, 8}, 8, proto::Ipv4::of(239, 1, 2, 3)};
  auto b = check_bund(txt(records::bund_txt(1, 16, 48000, ours)));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (BundleAt{8, 500'000, 0xEF010203, 4321, 8}));

  auto with = [](std::vector<std::string> extra) {
    std::vector<std::string> s{"a.0=239.1.2.3", "p.0=4321", "nchan=8"};
    s.insert(s.end(), extra.begin(), extra.end());
    return check_bund(txt(s));
  };
  // A rate that is not a number does not refuse the record; a readable 96000 does.
  EXPECT_TRUE(with({"rate=abc"}));
  EXPECT_FALSE(with({"rate=96000"}));
  EXPECT_FALSE(with({"enc=16"}));
  EXPECT_FALSE(with({"fpp=0"})->fpp);
  EXPECT_FALSE(with({})->fpp);
  EXPECT_EQ(with({})->latency_ns, 1'000'000u);
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"a.0=192.168.1.5", "p.0=4321", "nchan=8"},
                                             {"a.0=239.1.2.3", "p.0=4321", "nchan=0"},
                                             {"a.0=239.1.2.3", "p.0=4321", "nchan=65"},
                                             {"a.0=239.1.2", "p.0=4321", "nchan=8"},
                                             {"a.0=239.1.2.3", "p.0=70000", "nchan=8"},
                                             {"a.0=239.1.2.3", "nchan=8"}})
    EXPECT_FALSE(check_bund(txt(bad))) << bad[0] << " " << bad.back();
}

}  // namespace lookup_txt_test
}  // namespace engine::net
