#include "src/engine/device/view.hpp"

#include <gtest/gtest.h>

namespace engine::device {
namespace {

TEST(View, ActingMasterComesFirst) {
  proto::MixerState s;
  EXPECT_FALSE(view_of(s, 0).id);
  s.device = proto::DeviceInfo{"virtual:a", "A"};
  s.devices = {{"virtual:a", "A"}, {"virtual:b", "B"}};
  EXPECT_EQ(view_of(s, 2).id, "virtual:a");
  EXPECT_EQ(view_of(s, 2).threads, 2u);
  EXPECT_EQ(view_of(s, 2).devices, (std::vector<std::string>{"virtual:a", "virtual:b"}));
  s.acting_master = "virtual:b";
  EXPECT_EQ(view_of(s, 0).id, "virtual:b");
  EXPECT_FALSE(view_of(s, 0).threads_fixed);
  s.engine_threads = 3;
  EXPECT_TRUE(view_of(s, 0).threads_fixed);
}

}  // namespace
}  // namespace engine::device
