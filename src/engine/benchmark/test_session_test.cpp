#include "src/engine/benchmark/test_session.hpp"

#include <gtest/gtest.h>

namespace engine::benchmark {
namespace {

proto::MixerState kept() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"virtual:desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  s.session.name = "Show";
  proto::Strip mine;
  mine.id = proto::StripId{900};
  mine.name = "Lead vocal";
  s.strips.push_back(mine);
  s.next_id = 901;
  return s;
}

TEST(TestSession, KChannelsOnTheUsersDevice) {
  proto::BenchSpec spec;
  proto::BenchPlugin row;
  row.kind = proto::InsertKind{proto::insert::Vst3{"/v.vst3", "Verb"}};
  row.count = 2;
  row.width = proto::Width::Stereo;
  spec.plugins.push_back(row);
  const auto s = test_session(128, kept(), spec);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->session.name, "Benchmark");
  EXPECT_EQ(s->device, kept().device);
  // Master, 8 matrices, 2 plug-in strips, 8 groups (128 / 16), 4 FX, 16 auxes, 128 inputs.
  EXPECT_EQ(s->strips.size(), 1u + 8 + 2 + 8 + 4 + 16 + 128);
  for (const auto& st : s->strips) {
    EXPECT_NE(st.name, "Lead vocal");
    EXPECT_TRUE(st.section.comp.on);
    EXPECT_TRUE(st.section.eq.on);
    EXPECT_TRUE(st.section.sat.on);
  }
  // Two device outputs: everything wraps onto them.
  for (const auto& c : s->connections)
    if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to)) EXPECT_LT(hw->port.channel, 2);
  EXPECT_EQ(test_session(16, kept(), {})->strips.size(), 1u + 8 + 2 + 4 + 16 + 16);
  EXPECT_EQ(test_session(0, kept(), {})->strips.size(), 1u + 8 + 2 + 4 + 16);
}

TEST(TestSession, NoOutputsIsTheBuildersError) {
  auto k = kept();
  k.device_state = proto::device_state::Open{48000, 2, 1, 64};
  EXPECT_EQ(test_session(8, k, {}).error(), "more outputs than the device's 1");
}

}  // namespace
}  // namespace engine::benchmark
