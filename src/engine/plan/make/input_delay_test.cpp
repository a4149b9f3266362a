// A strip's input delay in samples: the plan's description, its parameter sync and the model
// give one count, including distances on a rounding edge at the air temperature's extremes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;

TEST(InputDelay, DescriptionSyncAndModelAgree) {
  struct Case {
    const char* name;
    float air_c;
    std::uint32_t rate;
    proto::InputDelay delay;
    std::uint32_t samples;
  };
  const std::vector<Case> cases{
      // Speed of sound worked in double precision gave 101 and 106 here.
      {"a rounding edge at the coldest", proto::kMinAirTempC, 48000,
       proto::delay::Meters{0.647237003f}, 102},
      {"a rounding edge at the hottest", proto::kMaxAirTempC, 48000,
       proto::delay::Meters{0.811800122f}, 107},
      {"30 m at the coldest, 96 kHz", proto::kMinAirTempC, 96000, proto::delay::Meters{30.0f},
       9409},
      {"30 m at the hottest, 96 kHz", proto::kMaxAirTempC, 96000, proto::delay::Meters{30.0f},
       7871},
      {"3.43 m at 20 degrees", 20.0f, 48000, proto::delay::Meters{3.43f}, 480},
      {"10 ms", proto::kMaxAirTempC, 48000, proto::delay::Ms{10.0f}, 480},
      {"held at half a second", proto::kMinAirTempC, 48000, proto::delay::Meters{500.0f}, 24000},
  };
  for (const auto& c : cases) {
    proto::MixerState s;
    test::open_clock(s, "C", 2, 2, c.rate);
    s.air_temp.value = c.air_c;
    s.strips = {channel(1)};
    s.strips[0].delay = c.delay;

    EXPECT_EQ(std::min(c.delay.samples(c.rate, c.air_c), (c.rate + 1) / 2), c.samples) << c.name;
    Rt rt;
    rt.sync_params(s);
    EXPECT_EQ(rt.records().strips.at(proto::StripId{1})->delay.load(), c.samples) << c.name;
    Records r;
    const Desc d = describe(r, s);
    ASSERT_EQ(d.nodes.size(), 1u) << c.name;
    EXPECT_EQ(d.nodes[0].delay, c.samples) << c.name;
  }
}

}  // namespace
}  // namespace engine::plan
