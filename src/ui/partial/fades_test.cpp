/*
 * Checks that the fade list takes in the current value, in ascending order, only when it lacks it.
 */
#include "src/ui/app/scenes/fades.hpp"

#include <gtest/gtest.h>

namespace ui::partial {
namespace {

// 1500 goes between 1000 and 2000; 60000 exceeds the last entry and becomes the tenth.
TEST(Fades, CurrentValueJoinsInOrderOnlyWhenOffTheList) {
  const std::vector<std::uint32_t> standard{0, 500, 1000, 2000, 3000, 5000, 10000, 20000, 30000};
  EXPECT_EQ(app::scenes::fades_with(std::nullopt), standard);
  EXPECT_EQ(app::scenes::fades_with(2000), standard);
  EXPECT_EQ(
      app::scenes::fades_with(1500),
      (std::vector<std::uint32_t>{0, 500, 1000, 1500, 2000, 3000, 5000, 10000, 20000, 30000}));
  EXPECT_EQ(app::scenes::fades_with(60000).back(), 60000u);
  EXPECT_EQ(app::scenes::fades_with(60000).size(), 10u);
}

}  // namespace
}  // namespace ui::partial
