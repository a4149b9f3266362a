// Start at Login on this platform: the desktop's autostart entries in a temporary config
// home, written and removed in the order the mode asks.
#include <fstream>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::settings_screen {
namespace {

namespace fs = std::filesystem;
using connection::login_item::Status;
using testing::SettingsScreenDesk;

// Gives each test a config home inside the desk's temporary home. The real Linux platform is built
// for all of them but used only where a test points `platform_used` at it; the others run on the
// recording platform.
struct LoginDesk : SettingsScreenDesk {
  fs::path config;
  std::unique_ptr<platform::Platform> real;
  void SetUp() override {
    SettingsScreenDesk::SetUp();
    config = fs::path(home) / "config";
    // The 1 replaces a value already in the environment, so the entries land in the temporary
    // folder and not in the autostart folder of whoever runs the test.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    real = platform::linux_platform(
        {.exe = "/opt/cv/corvalune", .console_exe = "/opt/cv/corvalune-desktop"});
  }
  void TearDown() override {
    SettingsScreenDesk::TearDown();
    unsetenv("XDG_CONFIG_HOME");
  }
  // Checks only that the file exists, not what it says.
  bool there(const char* file) { return fs::exists(config / "autostart" / file); }
};

// Goes up to both entries and back down one at a time, so each step shows which file was added or
// removed as well as what the pick then reads.
TEST_F(LoginDesk, EachModeLeavesItsEntries) {
  platform_used = real.get();
  open(proto::MixerState{});
  EXPECT_EQ(shown("Start at Login"), "Off");
  EXPECT_EQ(options("Start at Login"),
            (std::vector<std::string>{"Off", "Engine only", "Engine and console"}));
  choose("Start at Login", "Engine and console");
  EXPECT_TRUE(there("corvalune-engine.desktop"));
  EXPECT_TRUE(there("corvalune-console.desktop"));
  EXPECT_EQ(shown("Start at Login"), "Engine and console");
  choose("Start at Login", "Engine only");
  EXPECT_TRUE(there("corvalune-engine.desktop"));
  EXPECT_FALSE(there("corvalune-console.desktop"));
  EXPECT_EQ(shown("Start at Login"), "Engine only");
  choose("Start at Login", "Off");
  EXPECT_FALSE(there("corvalune-engine.desktop"));
  EXPECT_EQ(connection::login_item::status(), Status::Off);

  // An entry switched off in the desktop's own settings reads as off.
  fs::create_directories(config / "autostart");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the status is read.
  std::ofstream(config / "autostart" / "corvalune-engine.desktop")
      << platform::autostart_entry("/opt/cv/corvalune") << "Hidden=true\n";
  EXPECT_EQ(connection::login_item::status(), Status::Off);
  // Opening the file again truncates it, which drops the Hidden line.
  std::ofstream(config / "autostart" / "corvalune-engine.desktop")
      << platform::autostart_entry("/opt/cv/corvalune");
  EXPECT_EQ(connection::login_item::status(), Status::EngineOnly);
}

TEST_F(LoginDesk, TheOrderOfTheTwoChanges) {
  // The entries say Engine only; the recording platform says both are registered.
  fs::create_directories(config / "autostart");
  std::ofstream(config / "autostart" / "corvalune-engine.desktop")
      << platform::autostart_entry("/opt/cv/corvalune");
  platform_rec.login = platform_rec.console_login = true;
  open(proto::MixerState{});
  // Clears the record before each choice, so the list returned holds that choice's calls alone.
  const auto calls_for = [&](const char* label) {
    platform_rec.calls.clear();
    choose("Start at Login", label);
    return platform_rec.calls;
  };
  using V = std::vector<std::string>;
  // Going off, the console's entry goes before the engine's; going on, the engine's comes first.
  EXPECT_EQ(calls_for("Off"), (V{"console login off", "login off"}));
  EXPECT_EQ(calls_for("Engine and console"), (V{"login on", "console login on"}));
  // With the engine's login already off, choosing Off has only the console's left to change.
  platform_rec.login = false;
  EXPECT_EQ(calls_for("Off"), (V{"console login off"})) << "each item only when it differs";
}

TEST_F(LoginDesk, AFailedChangeStopsThereAndSaysWhy) {
  platform_used = real.get();
  // A file where the folder should be: refused whoever runs the test.
  fs::create_directories(config);
  // A plain file named autostart makes creating an entry below it fail with ENOTDIR, which does
  // not depend on the user's permissions as a read-only folder would.
  std::ofstream(config / "autostart") << "not a folder";
  open(proto::MixerState{});
  choose("Start at Login", "Engine and console");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Start at Login didn't change");
  EXPECT_EQ(shown_alert()->content, std::error_code(ENOTDIR, std::generic_category()).message());
  EXPECT_EQ(shown_alert()->yes, "OK");
  EXPECT_FALSE(shown_alert()->cancel);
  // The reason is also logged, once, in the same words as the alert.
  EXPECT_EQ(logged("login item: " + *shown_alert()->content), 1u);
}

TEST_F(LoginDesk, TheSecondChangeIsNotTriedAfterAFailure) {
  platform_rec.login_error = "Read-only file system";
  open(proto::MixerState{});
  choose("Start at Login", "Engine and console");
  // The failed call is the last one recorded, so nothing was tried after it.
  EXPECT_EQ(platform_rec.calls.back(), "login on");
  EXPECT_EQ(std::count(platform_rec.calls.begin(), platform_rec.calls.end(), "console login on"),
            0);
  EXPECT_EQ(shown_alert()->content, "Read-only file system");
}

// Uses no fixture, as LoginDesk would set a config home. HOME is copied to a string before it is
// unset, since the pointer from getenv may not outlive that, and is put back for later tests in
// the process.
TEST(LoginStatus, UnavailableWithoutAConfigHome) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(connection::login_item::status(), Status::Unavailable);
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ui::settings_screen
