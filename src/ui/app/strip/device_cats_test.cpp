#include "src/ui/app/strip/device_cats.hpp"

#include <gtest/gtest.h>

namespace ui::app::strip {
namespace {

using Counts = std::optional<std::pair<std::uint16_t, std::uint16_t>>;

proto::MixerState two_devices() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev:a", "Desk"};
  s.secondaries.push_back({proto::DeviceInfo{"dev:b", "Box"}});
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 2};
  s.secondary_states.push_back(
      {"dev:b", proto::device_state::Open{.rate = 48000, .inputs = 16, .outputs = 4}});
  return s;
}

TEST(DeviceCats, EdgeCases) {
  EXPECT_TRUE(device_cats(proto::MixerState{}, true).empty());

  auto s = two_devices();
  const std::vector<CatEntry> plain{{cat::Device{"dev:a"}, "Desk", Counts{{8, 2}}},
                                    {cat::Device{"dev:b"}, "Box", Counts{{16, 4}}}};
  EXPECT_EQ(device_cats(s, true), plain);
  EXPECT_EQ(device_cats(s, false), plain);

  // Aliases on the output side only: nothing for inputs; by output range, equal ranges in
  // list order, for outputs.
  s.aliases = {{.id = 7, .device = "dev:b", .name = "Late", .outputs = std::pair{3, 4}},
               {.id = 5, .device = "dev:b", .name = "Early", .outputs = std::pair{1, 2}},
               {.id = 9, .device = "dev:b", .name = "Twin", .outputs = std::pair{1, 2}}};
  EXPECT_EQ(device_cats(s, true), (std::vector<CatEntry>{plain[0]}));
  EXPECT_EQ(device_cats(s, false),
            (std::vector<CatEntry>{plain[0],
                                   {cat::Alias{5}, "Early", Counts{{16, 4}}},
                                   {cat::Alias{9}, "Twin", Counts{{16, 4}}},
                                   {cat::Alias{7}, "Late", Counts{{16, 4}}}}));

  // Same names get their ordinals; a closed follower has no counts; a follower acting as
  // clock takes the clock state's counts.
  auto t = two_devices();
  t.secondaries[0].device.name = "Desk";
  t.secondary_states[0].state = proto::device_state::Closed{};
  auto cats = device_cats(t, true);
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0].label, "Desk 1");
  EXPECT_EQ(cats[1].label, "Desk 2");
  EXPECT_EQ(cats[1].counts, std::nullopt);
  t.acting_master = "dev:b";
  cats = device_cats(t, true);
  EXPECT_EQ(cats[1].counts, (Counts{{8, 2}}));
  EXPECT_EQ(cats[0].counts, std::nullopt);  // the master is not the clock, and has no report
}

}  // namespace
}  // namespace ui::app::strip
