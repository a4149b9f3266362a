// The whole desktop role under a display (Xvfb in CTest), with no engine answering: the
// window comes up styled, is captured for review, and Ctrl+Q asks before it quits, the
// question shown by the overlay window (captured too), its scrim dimming the console as the
// screen shows it, with or without a compositor, and with or without WebKit's GL compositing
// (ui_desktop_test_without_gl).
#include "src/ui/desktop/desktop.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop {
namespace {

using testing::Script;

TEST(Desktop, TheWindowComesUpStyledAndCtrlQAsksBeforeQuitting) {
  char home[] = "/tmp/cv-desktop-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  // A picture a variant: ctest may run both at once, and each removes its own before it writes.
  const std::string mode = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") ? "_without_gl" : "";
  const auto png = std::filesystem::path(CV_SCREENSHOT_DIR) / ("main-window" + mode + ".png");
  std::filesystem::create_directories(CV_SCREENSHOT_DIR);
  std::filesystem::remove(png);

  // Nobody answers.
  auto link =
      connection::testing::fake_link(std::make_shared<connection::testing::FakeTransport>());
  shell::GtkShell* window = nullptr;
  shell::GtkShell* overlay = nullptr;
  int overlay_frames = 0;
  bool overlay_ok = false;
  const auto overlay_png =
      std::filesystem::path(CV_SCREENSHOT_DIR) / ("overlay-quit" + mode + ".png");
  std::filesystem::remove(overlay_png);
  bool shot = false, shot_ok = false;
  // The screen itself, before the question and under it: what a person sees.
  GdkPixbuf* before = nullptr;
  GdkPixbuf* under = nullptr;
  GdkRectangle over{};
  int evaluated = 0;
  int frames = 0;
  Script script;
  script.steps = {
      {[&] { return window && window->revealed(); }, [] {}},
      // The capture is for a person to look at: give the font a moment to be drawn.
      {[&] { return ++frames > 25; },
       [&] {
         window->snapshot(png, [&](bool ok) {
           shot = true;
           shot_ok = ok;
         });
       }},
      {[&] { return shot; },
       [&] {
         before = testing::grab_screen();
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      // The question is carried by the overlay window, over the console: captured too.
      {[&] {
         return overlay && gtk_widget_get_visible(overlay->window()) && ++overlay_frames > 25;
       },
       [&] {
         under = testing::grab_screen();
         GdkWindow* w = gtk_widget_get_window(overlay->window());
         gdk_window_get_origin(w, &over.x, &over.y);
         over.width = gdk_window_get_width(w);
         over.height = gdk_window_get_height(w);
         gdk_pixbuf_save(
             under,
             (std::filesystem::path(CV_SCREENSHOT_DIR) / ("overlay-quit-screen" + mode + ".png"))
                 .c_str(),
             "png", nullptr, nullptr);
         shot = false;
         overlay->snapshot(overlay_png, [&](bool ok) {
           shot = true;
           overlay_ok = ok;
         });
       }},
      {[&] { return shot; }, [] {}},
      // Enter in the page, each turn until the question is up and takes it: its first
      // button, "Quit", ends the run.
      {[&] {
         testing::press_enter(*window);
         ++evaluated;
         return false;
       },
       [] {}},
  };
  RunOptions o;
  o.link = link;
  o.overlay_opened = [&](shell::GtkShell& w) { overlay = &w; };
  o.started = [&](shell::GtkShell& w) {
    window = &w;
    g_timeout_add(20, Script::tick, &script);
  };
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(script.next, 5u) << "the window came up, the question showed, both were captured";
  EXPECT_TRUE(overlay_ok);
  EXPECT_GT(std::filesystem::file_size(overlay_png), 1000u);
  EXPECT_GT(evaluated, 0);
  EXPECT_TRUE(shot_ok);
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  // Beside the question's card the console shows through the scrim (black at 0.4), never a
  // solid black: sampled along the left and right edges of the overlay, within the blend's
  // rounding (a twentieth of the light).
  ASSERT_TRUE(before && under);
  ASSERT_GT(over.width, 40);
  int checked = 0;
  for (int y = over.y + 10; y < over.y + over.height - 10; y += 37)
    for (const int x : {over.x + 10, over.x + over.width - 11})
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(testing::pixel(under, x, y, c), testing::pixel(before, x, y, c) * 0.6,
                    6 + testing::pixel(before, x, y, c) / 20.0)
            << x << "," << y;
        ++checked;
      }
  EXPECT_GT(checked, 30);
  g_object_unref(before);
  g_object_unref(under);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
