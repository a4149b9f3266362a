// Debug and sanitizer builds check the UI thread's role where the UI loop hands work to the
// UI: work run on a thread of another role aborts and names the entry and both roles.

#include <gtest/gtest.h>

#include <glib.h>

#include "platform/rt/role.hpp"
#include "src/uikit/shell/gtk/gtk_loop.hpp"

namespace ui::shell {
namespace {

// Runs the default main context until `ran` is set.
void run_until(const bool& ran) {
  while (!ran) g_main_context_iteration(nullptr, TRUE);
}

TEST(UiThreadRolesDeathTest, PostedWorkAndTimersRunOnTheUiThreadOrOnAThreadWithoutARole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GtkLoop loop;
  bool ran = false;
  loop.post([&] { ran = true; });
  run_until(ran);  // a thread without a role passes
  ran = false;
  rt::set_role(rt::Role::Ui);
  loop.post_after(std::chrono::milliseconds(0), [&] { ran = true; });
  run_until(ran);
  EXPECT_DEATH(
      {
        rt::set_role(rt::Role::Owner);
        bool never = false;
        loop.post([&] { never = true; });
        run_until(never);
      },
      "the UI loop's posted work wants the UI thread, called on the owner thread");
  EXPECT_DEATH(
      {
        rt::set_role(rt::Role::Audio);
        bool never = false;
        loop.post_after(std::chrono::milliseconds(0), [&] { never = true; });
        run_until(never);
      },
      "the UI loop's timer wants the UI thread, called on an audio thread");
}

}  // namespace
}  // namespace ui::shell
