// What the desktop writes out before its process goes (a power-off, an update's relaunch,
// which end the process without the quit path's own writes).

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "src/settings/saver.hpp"
#include "src/settings/settings.hpp"
#include "src/startup/logging.hpp"
#include "src/ui/desktop/desktop.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DesktopFlush, TheSettingsTheSaverStillHoldsAreOnDiskWhenItReturns) {
  std::string pattern = (fs::temp_directory_path() / "cv-desktop-flush-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");

  settings::Settings first;
  settings::save_soon(first);
  // Written; the saver now rests before it takes the next change.
  ASSERT_TRUE(settings::flush());
  settings::Settings second = first;
  second.dark_mode = !first.dark_mode;
  second.layer = 3;
  settings::save_soon(second);

  // The window's log, kept where the flush finds it, is in its file once the flush returns.
  startup::keep_ui_log_guard(startup::init_logging("cvtest-desktop-flush"));
  spdlog::info("the last line before the relaunch");

  ui::desktop::flush_logs();
  EXPECT_EQ(settings::Settings::load(), second);
  std::string logged;
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.is_regular_file() && e.path().filename().string().starts_with("cvtest-desktop-flush")) {
      std::ostringstream text;
      text << std::ifstream(e.path()).rdbuf();
      logged += text.str();
    }
  EXPECT_NE(logged.find("the last line before the relaunch"), std::string::npos) << logged;
  fs::remove_all(home);
}

}  // namespace
