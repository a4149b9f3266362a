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

// The clock id is joining while the console holds it as an endpoint or link that the device
// list does not hold yet; listed, no longer held, or a device of the host's, it is not.
TEST(View, AnEndpointOrLinkTheListDoesNotHoldYetIsJoining) {
  proto::MixerState s;
  s.endpoints.push_back(proto::AoipConfig{.id = 7});
  s.links.push_back(proto::LinkConfig{.id = 2});
  s.devices = {{"virtual:a", "A"}};
  const struct {
    std::string id;
    bool listed;
    bool joining;
  } cases[] = {
      {"aoip:7", false, true},  {"link:2", false, true},     {"aoip:7", true, false},
      {"aoip:8", false, false}, {"virtual:b", false, false},
  };
  for (const auto& c : cases) {
    proto::MixerState t = s;
    t.acting_master = c.id;
    if (c.listed) t.devices.push_back({c.id, c.id});
    EXPECT_EQ(view_of(t, 0).joining, c.joining) << c.id << (c.listed ? " listed" : "");
  }
  EXPECT_FALSE(view_of(proto::MixerState{}, 0).joining) << "no clock device";
}

}  // namespace
}  // namespace engine::device
