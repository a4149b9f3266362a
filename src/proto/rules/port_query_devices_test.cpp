/*
 * Covers the device questions: parsing of numbered names, the order of precedence for block sizes,
 * the follower lists and the change of a link's leeway. The states are changed step by step within
 * a test, so later checks depend on what earlier lines set or cleared. Pointer comparisons show
 * that results refer to the original entries and not to copies.
 */
#include "src/proto/rules/port_query_devices.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

AoipConfig ep(std::uint32_t id, AoipFormat format = AoipFormat::Aes67) {
  AoipConfig e;
  e.id = id;
  e.format = format;
  return e;
}

TEST(DeviceQuery, NumbersAfterThePrefix) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> n;
  };
  // The largest 32-bit number is accepted and the next one refused. The twenty-digit case is far
  // past the range, and "aoip" is shorter than the prefix.
  const Case cases[] = {
      {"aoip:", std::nullopt},
      {"aoip:+", std::nullopt},
      {"aoip:-3", std::nullopt},
      {"aoip:3a", std::nullopt},
      {"AOIP:3", std::nullopt},
      {"aoip: 3", std::nullopt},
      {"aoip:3 ", std::nullopt},
      {"aoip:++3", std::nullopt},
      {"aoip:4294967296", std::nullopt},
      {"aoip:99999999999999999999", std::nullopt},
      {"aoip", std::nullopt},
      {"aoip:+3", 3u},
      {"aoip:003", 3u},
      {"aoip:4294967295", 4294967295u},
      {"aoip:0", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(device_number(c.text, "aoip:"), c.n) << c.text;

  // Two endpoints share id 3, so the address shows that the first is found, whatever its format.
  const std::vector<AoipConfig> eps{ep(3), ep(3, AoipFormat::Native), ep(7)};
  EXPECT_EQ(endpoint(eps, "aoip:+3"), &eps[0]);
  EXPECT_EQ(endpoint(eps, "aoip:4"), nullptr);
  std::vector<LinkConfig> links(2);
  links[1].id = 9;
  // Leading zeros do not matter, but the same number under another prefix finds no link.
  EXPECT_EQ(link(links, "link:09"), &links[1]);
  EXPECT_EQ(link(links, "aoip:9"), nullptr);
}

TEST(DeviceQuery, BlockFor) {
  MixerState s;
  s.block_size = 128;
  s.endpoints = {ep(1), ep(2, AoipFormat::Native)};
  // "fixed" is listed twice to show that the first entry wins. "own" has an entry without frames,
  // which must give none and not the console's 128.
  s.device_blocks = {{"own", device_block::Own{}},
                     {"fixed", device_block::Frames{256}},
                     {"fixed", device_block::Frames{512}},
                     {"aoip:1", device_block::Frames{48}}};
  EXPECT_EQ(block_for(s, "own"), std::nullopt);
  EXPECT_EQ(block_for(s, "fixed"), 256u);
  EXPECT_EQ(block_for(s, "aoip:1"), 48u);  // the user's own choice comes first
  EXPECT_EQ(block_for(s, "coreaudio:x"), 128u);
  // The prefix alone takes a device out of the general case: with no endpoint 9 the answer is
  // none, not 128.
  EXPECT_EQ(block_for(s, "aoip:9"), std::nullopt);

  s.device_blocks.clear();
  EXPECT_EQ(block_for(s, "aoip:1"), std::nullopt);  // AES67
  EXPECT_EQ(block_for(s, "aoip:2"), std::nullopt);  // a native follower
  s.device = DeviceInfo{"aoip:2", "N"};
  EXPECT_EQ(block_for(s, "aoip:2"), 128u);
  s.device = DeviceInfo{"main", "M"};
  // The native endpoint is no longer selected but clocks the console as acting master, which is
  // enough for it to get 128.
  s.acting_master = "aoip:2";
  EXPECT_EQ(block_for(s, "aoip:2"), 128u);
  EXPECT_EQ(block_for(s, "aoip:+2"), std::nullopt);  // clocks only by its exact name
  s.block_size.reset();
  EXPECT_EQ(block_for(s, "main"), std::nullopt);
}

TEST(DeviceQuery, FollowersAndBesideClock) {
  MixerState s;
  EXPECT_TRUE(beside_clock(s).empty());
  s.device = DeviceInfo{"main", "Main"};
  s.secondaries = {Secondary{DeviceInfo{"f1", "One"}, Clock::Locked},
                   Secondary{DeviceInfo{"f2", "Two"}}, Secondary{DeviceInfo{"link:4", "Link"}}};
  // Without an acting master the selected device is itself the clock, so just the three configured
  // followers are listed.
  auto f = followers(s);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].first, &s.secondaries[0].device);

  // With f2 as the clock, "main" takes the first place and f2 drops out, so the count stays at
  // three.
  s.acting_master = "f2";
  f = followers(s);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], (std::pair<const DeviceInfo*, Clock>{&*s.device, Clock::DriftCorrected}));
  EXPECT_EQ(f[1], (std::pair<const DeviceInfo*, Clock>{&s.secondaries[0].device, Clock::Locked}));
  EXPECT_EQ(f[2].first, &s.secondaries[2].device);

  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(beside_clock(s),
            (Rows{{"Follower", "Main"}, {"Follower", "One"}, {"Tessarine", "Link"}}));
  s.acting_master.reset();
  s.device.reset();
  EXPECT_EQ(beside_clock(s).size(), 3u);  // no clock device: every candidate stays
}

TEST(DeviceQuery, LinksAsked) {
  std::vector<LinkConfig> links(3);
  links[0].id = 1;
  links[1].id = 2;
  links[2].id = 2;
  EXPECT_FALSE(links_asked(links, 7, 100, false));
  auto r = links_asked(links, 2, 100, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)[1].auto_ && (*r)[2].auto_ && !(*r)[0].auto_);
  // The leeway is still the 48 the link started with; the 100 asked for is dropped while the link
  // is automatic.
  EXPECT_EQ((*r)[1].leeway, 48u);
  r = links_asked(*r, 2, 100, false);
  EXPECT_FALSE((*r)[1].auto_);
  EXPECT_EQ((*r)[2].leeway, 100u);
  // Asking for what is already set returns an equal list, not none, which is kept for an unknown
  // id.
  EXPECT_EQ(links_asked(*r, 2, 100, false), r);
}

}  // namespace
}  // namespace proto
