// The power-off's results, with stand-in commands in place of `systemctl poweroff`.

#include "src/engine/supervise/power_off.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ui::top_bar {
namespace {

TEST(PowerOff, ReportsHowTheCommandEnded) {
  EXPECT_TRUE(power_off_by({"/bin/sh", "-c", "exit 0"}));

  // Standard error as UTF-8, an ill-formed byte replaced, Unicode white space trimmed.
  const std::pair<const char*, const char*> refusals[] = {
      {"printf '  Access denied\\n\\n' >&2; exit 1", "exit status: 1: Access denied"},
      {"printf '\\343\\200\\200Access\\377 denied\\343\\200\\200\\n' >&2; exit 1",
       "exit status: 1: Access\ufffd denied"},
  };
  for (const auto& [script, text] : refusals) {
    auto refused = power_off_by({"/bin/sh", "-c", script});
    ASSERT_FALSE(refused) << script;
    EXPECT_EQ(refused.error(), text) << script;
  }

  auto killed = power_off_by({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error(), "signal: 9 (SIGKILL): ");

  auto missing = power_off_by({"/nonexistent/systemctl", "poweroff"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace ui::top_bar
