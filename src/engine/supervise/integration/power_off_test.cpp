// The power-off's results, with stand-in commands in place of `systemctl poweroff`.

#include "src/engine/supervise/power_off.hpp"

#include <gtest/gtest.h>

namespace ui::top_bar {
namespace {

TEST(PowerOff, ReportsHowTheCommandEnded) {
  EXPECT_TRUE(power_off_by({"/bin/sh", "-c", "exit 0"}));

  auto refused = power_off_by({"/bin/sh", "-c", "printf '  Access denied\\n\\n' >&2; exit 1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "exit status: 1: Access denied");

  auto killed = power_off_by({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "signal: 9 (SIGKILL): ");

  auto missing = power_off_by({"/nonexistent/systemctl", "poweroff"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace ui::top_bar
