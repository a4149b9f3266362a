// The lock screen on the fake page on the manual clock: how a mouse, a touch and a pen
// unlock it, and when the window counts as blocked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/src/client/update/crypto.hpp"
#include "src/ui/lock/lock_screen.hpp"
#include "src/ui/main_window/desk_fixture.hpp"

namespace ui::lock {
namespace {

using namespace std::chrono_literals;
using main_window::Desk;

struct Lock : Desk {
  void lock() {
    values->engine.start_locked.set(true);
    settle();
  }
  bool locked() const { return values->engine.start_locked.peek(); }
  void pointer(const std::string& event, const std::string& type, double x = 100, double y = 100) {
    auto hold = shell.query(".cv-lock-hold");
    ASSERT_TRUE(hold);
    vdom::wire::EventData d;
    d.pointer_type = type;
    d.client_x = x;
    d.client_y = y;
    shell.dispatch(*hold, event, d);
    settle();
  }
  bool holding() {
    auto hold = shell.query(".cv-lock-hold");
    return hold && shell.attribute(*hold, "class") == "cv-lock-hold holding";
  }
};

// The logo's name carries its image's hash, so a changed image is never taken from a cache.
TEST(LockLogo, NamedByItsContentHash) {
  std::ifstream f(std::string(CV_UI_RESOURCES_DIR) + "/src/ui/" + LOGO.path, std::ios::binary);
  ASSERT_TRUE(f) << LOGO.path;
  std::ostringstream bytes;
  bytes << f.rdbuf();
  const std::string hash = api::hex(api::sha256_bytes(bytes.str())).substr(0, 12);
  EXPECT_EQ(LOGO.url(), "assets/icon-cvh" + hash + ".png");
}

TEST_F(Lock, AMouseClickUnlocksAtOnceAndATapNever) {
  // Present though empty: the UI starts locked.
  setenv("CV_START_LOCKED", "", 1);
  start();
  unsetenv("CV_START_LOCKED");
  EXPECT_TRUE(locked());
  ASSERT_TRUE(shell.query(".alert-background.cv-lock"));
  EXPECT_EQ(shell.text(*shell.query(".cv-lock-title")), "Locked");
  EXPECT_EQ(shell.attribute(*shell.query(".cv-lock-logo"), "src"), LOGO.url());
  pointer("pointerdown", "mouse");
  EXPECT_FALSE(holding()) << "a mouse does not hold";
  pointer("pointerup", "mouse");
  pointer("click", "mouse");
  EXPECT_FALSE(locked());
  EXPECT_FALSE(shell.query(".cv-lock"));

  lock();
  pointer("pointerdown", "touch");
  EXPECT_TRUE(holding());
  pointer("pointerup", "touch");
  pointer("click", "touch");
  EXPECT_TRUE(locked()) << "a tap, with the click that follows it";
  loop.advance(3s);
  settle();
  EXPECT_TRUE(locked()) << "the tap's hold task finds it released";
}

TEST_F(Lock, ATouchOrPenMustHoldTwoSecondsWithinTwentyPixels) {
  start();
  struct Case {
    const char* what;
    std::string type;
    std::chrono::milliseconds held;
    double drift;  // moved this far right meanwhile
    bool unlocks;
  };
  const Case cases[] = {
      {"1.9 s", "touch", 1900ms, 0, false},
      {"2.0 s", "touch", 2000ms, 0, true},
      {"2.0 s by pen", "pen", 2000ms, 0, true},
      {"2.0 s drifting 15 px", "touch", 2000ms, 15, true},
      {"2.0 s drifting 21 px", "touch", 2000ms, 21, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lock();
    pointer("pointerdown", c.type);
    if (c.drift > 0) {
      pointer("pointermove", c.type, 100 + c.drift, 100);
      EXPECT_EQ(holding(), c.drift <= 20);
    }
    loop.advance(c.held);
    settle();
    if (c.held < 2000ms) {
      pointer("pointerup", c.type);
      loop.advance(1s);
      settle();
    }
    EXPECT_EQ(!locked(), c.unlocks);
    values->engine.start_locked.set(false);
    settle();
  }
  // A second touch restarts the hold: 2 s after it, not 1 s.
  lock();
  pointer("pointerdown", "touch");
  loop.advance(1s);
  pointer("pointerup", "touch");
  pointer("pointerdown", "touch");
  loop.advance(1s);
  settle();
  EXPECT_TRUE(locked());
  loop.advance(999ms);
  settle();
  EXPECT_TRUE(locked());
  loop.advance(1ms);
  settle();
  EXPECT_FALSE(locked());
  EXPECT_FALSE(shell.query(".cv-lock"));
}

TEST_F(Lock, BlockingIsTheLockWithTheOverlayUpOrARunningBenchmark) {
  window->can_open = true;
  proto::MixerState running;
  running.benchmark.run.emplace();
  start_connected();
  auto& over = window->child;
  ASSERT_TRUE(over);
  struct Case {
    bool locked, overlay_visible, bench;
    bool blocking;
  };
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, false}, {true, true, false, true},
      {false, true, false, false},  {false, false, true, true},  {true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.locked << c.overlay_visible << c.bench);
    push(c.bench ? running : proto::MixerState{});
    values->engine.start_locked.set(c.locked);
    settle();
    over->is_visible = c.overlay_visible;
    EXPECT_EQ(blocking(values->engine), c.blocking);
  }
}

// A shell without an overlay window (a browser): the page carries the card, and while it is up
// the console under it is inert and the window's keys do nothing; unlocked, both come back.
TEST_F(Lock, WithoutAnOverlayWindowThePageCarriesTheLockAndNothingUnderItTakesInput) {
  start_connected();
  find_window_channel();
  const auto inert = [&] { return shell.attribute(*shell.query(".cv-container"), "inert"); };
  EXPECT_FALSE(inert());
  lock();
  ASSERT_TRUE(shell.query(".cv-lock .cv-lock-hold"));
  EXPECT_FALSE(shell.query(".cv-container .cv-lock")) << "the card lies beside the console";
  EXPECT_TRUE(blocking(values->engine));
  EXPECT_EQ(inert(), "");
  const auto theme = body_class_script();
  key("KeyV", true);
  EXPECT_EQ(body_class_script(), theme) << "no shortcut while locked";
  pointer("pointerdown", "mouse");
  pointer("click", "mouse");
  EXPECT_FALSE(locked());
  EXPECT_FALSE(blocking(values->engine));
  EXPECT_FALSE(inert());
  key("KeyV", true);
  EXPECT_NE(body_class_script(), theme);
}

}  // namespace
}  // namespace ui::lock
