// A card over the page in the desktop window, on a display without a compositor (Xvfb in CTest),
// read from the screen as a person sees it: Layout › Strips at 1024×768 with the Patch Strips
// card over the strip list while the list scrolls under it (a row scrolled into view, a wheel's
// last turn). Drawn without WebKit's GL compositing, WebKit paints a pane's overlay scrollbar
// after the rest of the page, over whatever lies above the pane: the card's pixels over the
// list's right edge must be those it shows while the list cannot scroll at all. A PNG of the
// window with the card up, the list scrolling. Once the card closes no pane is held and the list
// scrolls by a wheel.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/main_window/testing/layout_console.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop {
namespace {

using testing::Box;
using testing::box_of;
using testing::pixel;
using testing::Probe;
using testing::Script;
using testing::Step;

// The page's expression once it has drawn twice since it was asked ("" until then).
std::string after_two_frames(const std::string& expr) {
  return "(() => { if (window._cvFrames === undefined) { window._cvFrames = 0; "
         "requestAnimationFrame(() => requestAnimationFrame(() => { window._cvFrames = 2; })); } "
         "if (window._cvFrames !== 2) return ''; delete window._cvFrames; return String(" +
         expr + "); })()";
}

// Clicks the first element at `selector` whose text holds `text`: "yes" once it did.
std::string click_js(const std::string& selector, const std::string& text) {
  return "(() => { const e = [...document.querySelectorAll('" + selector +
         "')].find((e) => e.textContent.includes('" + text +
         "')); if (!e) return 'no'; e.click(); return 'yes'; })()";
}

TEST(DesktopModal, NoScrollbarOfThePageShowsThroughACard) {
  char home[] = "/tmp/cv-desktop-modal-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  const std::string mode = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") ? "_without_gl" : "";
  std::filesystem::create_directories(CV_SCREENSHOT_DIR);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  shell::GtkShell* window = nullptr;
  Probe probe;
  // The screen's rectangle over the list's right edge, inside the card: where the list's bar
  // runs, and only the card is to be seen.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<GdkPixbuf*> scrolling;
  GdkPixbuf* last = nullptr;
  int differing = 0;
  // Where the wheel turns over the list once the card has closed.
  std::pair<int, int> wheel_at;
  const auto drop = [](GdkPixbuf*& p) {
    if (p) g_object_unref(p);
    p = nullptr;
  };
  const auto same = [&](GdkPixbuf* a, GdkPixbuf* b) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c)
          if (pixel(a, x, y, c) != pixel(b, x, y, c)) return false;
    return true;
  };
  // The window's part of a grab of the screen, as build/screenshots/<name><mode>.png.
  const auto save_window = [&](GdkPixbuf* screen, const std::string& name) {
    int wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(window->window()), &wx, &wy);
    GdkPixbuf* shot =
        gdk_pixbuf_new_subpixbuf(screen, wx, wy, gtk_widget_get_allocated_width(window->window()),
                                 gtk_widget_get_allocated_height(window->window()));
    const auto png = std::filesystem::path(CV_SCREENSHOT_DIR) / (name + mode + ".png");
    gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  };
  const auto ask_until = [&](std::string expr, std::string want) {
    return testing::ask_until(probe, std::move(expr), std::move(want));
  };
  const auto next = [&] { probe.answered = false; };
  const std::string list = "document.querySelector('#cv-strip-list')";
  const std::string card = ".cv-strip-modal > .cv-patch-browser";

  Script script;
  script.about = [&] { return "the page answered: " + probe.answer; };
  script.steps = {
      {ask_until("document.querySelectorAll('.cv-console-main .cv-strips > "
                 ".cv-strip:not(.empty)').length",
                 "16"),
       [&] {
         gtk_window_resize(GTK_WINDOW(window->window()), 1024, 768);
         next();
       }},
      {[&] {
         if (gtk_widget_get_allocated_width(window->window()) != 1024 ||
             gtk_widget_get_allocated_height(window->window()) != 768)
           return false;
         if (probe.answered && probe.answer == "true") return true;
         probe.ask("String(window.innerWidth === 1024 && document.fonts.status === 'loaded')");
         return false;
       },
       next},
      {ask_until(click_js(".cv-top button.cv-view-layout", "Layout"), "yes"), next},
      {ask_until(click_js("#cv-strip-list .cv-channel-row", "Kick"), "yes"), next},
      {ask_until(click_js(".cv-strips-bar button", "Input Patch"), "yes"), next},
      // The card up over a list taller than its pane, whose right edge it covers.
      {[&] {
         if (probe.answered && !probe.answer.empty()) return true;
         probe.ask(after_two_frames(
             "(() => { const l = " + list + ", c = document.querySelector('" + card +
             "'); if (!l || !c || !document.querySelector('.cv-strip-modal .cv-cell.strip'))"
             " return ''; const a = l.getBoundingClientRect(), b = c.getBoundingClientRect();"
             " return [a.right, Math.max(a.top, b.top), Math.min(a.bottom, b.bottom), b.left,"
             " b.right, l.scrollHeight - l.clientHeight].join(','); })()"));
         return false;
       },
       [&] {
         double right = 0, top = 0, bottom = 0, left = 0, far = 0, overflow = 0;
         ASSERT_EQ(std::sscanf(probe.answer.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf", &right, &top,
                               &bottom, &left, &far, &overflow),
                   6)
             << probe.answer;
         EXPECT_GT(overflow, 40) << "the list scrolls";
         EXPECT_LT(left + 20, right - 16) << "the card covers the list's right edge";
         EXPECT_GT(far, right + 20) << "the card covers the list's right edge";
         EXPECT_GT(bottom - top, 120) << "the card covers a stretch of the list";
         const auto [sx, sy] = testing::screen_point(probe.view, int(right) - 14, int(top) + 6);
         x0 = sx;
         y0 = sy;
         x1 = sx + 14;
         y1 = sy + int(bottom - top) - 12;
         next();
       }},
      // The list scrolling under the card, a pixel each frame and back: five grabs once it has
      // for some frames, kept. Nothing else of the list changes meanwhile, so its bars stay as
      // the page made them.
      {ask_until("(() => { window._cvScrolls = 0; const l = " + list +
                     "; const turn = () => { if (window._cvScrolls === undefined) return; "
                     "l.scrollTop = l.scrollTop ? 0 : 2; ++window._cvScrolls; "
                     "requestAnimationFrame(turn); }; requestAnimationFrame(turn); return "
                     "'scrolling'; })()",
                 "scrolling"),
       next},
      {ask_until("String(window._cvScrolls >= 12)", "true"), next},
      {[&] {
         scrolling.push_back(testing::grab_screen());
         return scrolling.size() >= 5;
       },
       [&] {
         save_window(scrolling.back(), "modal_scrollbar_1024x768");
         probe.ask("delete window._cvScrolls");
       }},
      // Then the card over the list made unable to scroll, which has no bar to show: two grabs
      // running that agree.
      {ask_until(list + ".style.overflowY = 'hidden'", "hidden"), next},
      {ask_until(after_two_frames("'drawn'"), "drawn"), next},
      {[&] {
         GdkPixbuf* now = testing::grab_screen();
         const bool settled = last && same(now, last);
         drop(last);
         last = now;
         return settled;
       },
       [&] {
         for (auto*& g : scrolling) {
           if (!same(g, last)) ++differing;
           drop(g);
         }
         next();
       }},
      // The card closed: every pane is let go, and the list scrolls again by a wheel under the
      // pointer (a pane left held would keep every list of the window from scrolling).
      {ask_until("(() => { const l = " + list +
                     "; l.style.overflowY = ''; l.scrollTop = 0; window.dispatchEvent(new "
                     "KeyboardEvent('keydown', {code: 'Escape', key: 'Escape'})); return 'sent'; "
                     "})()",
                 "sent"),
       next},
      {ask_until(after_two_frames("!document.querySelector('.cv-strip-modal')"), "true"), next},
      {[&] {
         if (probe.answered && !probe.answer.empty()) return true;
         probe.ask("(() => { const l = " + list +
                   ", r = l.getBoundingClientRect(); return [document.querySelectorAll("
                   "'[data-cv-bars-held]').length, l.scrollTop, l.scrollHeight - l.clientHeight,"
                   " r.left + r.width / 2, r.top + r.height / 2, getComputedStyle(l).overflowY]"
                   ".join(','); })()");
         return false;
       },
       [&] {
         int held = -1;
         double top = -1, overflow = 0, cx = 0, cy = 0;
         char style[32] = "";
         ASSERT_EQ(std::sscanf(probe.answer.c_str(), "%d,%lf,%lf,%lf,%lf,%31s", &held, &top,
                               &overflow, &cx, &cy, style),
                   6)
             << probe.answer;
         EXPECT_EQ(held, 0) << "panes held after the card closed";
         EXPECT_STREQ(style, "auto") << "the list's overflow after the card closed";
         EXPECT_EQ(top, 0);
         EXPECT_GT(overflow, 40) << "the list scrolls";
         // The wheel's turns, and the frames drawn since the first: the list scrolls within a
         // frame or two of a wheel it takes.
         probe.ask(
             "(() => { const w = window._cvWheel = {wheels: 0, scrolled: false, frames: 0};"
             " const l = " +
             list +
             "; l.addEventListener('scroll', () => { w.scrolled = true; });"
             " l.addEventListener('wheel', () => { if (w.wheels++) return;"
             " const count = () => { if (++w.frames < 20) requestAnimationFrame(count); };"
             " requestAnimationFrame(count); }, {passive: true}); return 'watching'; })()");
         const auto [sx, sy] = testing::screen_point(probe.view, int(cx), int(cy));
         wheel_at = {sx, sy};
       }},
      {[&] { return probe.answered && probe.answer == "watching"; },
       [&] {
         testing::xdotool("mousemove --sync " + std::to_string(wheel_at.first) + " " +
                          std::to_string(wheel_at.second) + " click --repeat 3 5");
         next();
       }},
      {[&] {
         if (probe.answered && !probe.answer.empty()) return true;
         probe.ask(
             "(() => { const w = window._cvWheel; return w.scrolled || (w.wheels && "
             "w.frames >= 20) ? [w.wheels, " +
             list + ".scrollTop].join(',') : ''; })()");
         return false;
       },
       [&] {
         int wheels = 0;
         double top = 0;
         ASSERT_EQ(std::sscanf(probe.answer.c_str(), "%d,%lf", &wheels, &top), 2) << probe.answer;
         EXPECT_GT(top, 0) << "the list scrolled by the wheel after the card closed (" << wheels
                           << " wheel turns reached it)";
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      testing::enter_until_quit(window),
  };

  RunOptions o;
  o.link = testing::fake_link(transport);
  o.started = testing::start_console(window, probe, transport, engine, script,
                                     main_window::testing::layout_state(16));
  EXPECT_EQ(testing::run_role(std::move(o)), 0);
  EXPECT_GE(script.next, script.steps.size() - 1) << "the card came up over the scrolling list";
  EXPECT_EQ(differing, 0) << "of 5 grabs while the list scrolled under the card, these showed "
                             "the card otherwise than over a list that cannot scroll (its bar "
                             "across the card): screen x "
                          << x0 << " to " << x1 << ", y " << y0 << " to " << y1;
  for (auto*& g : scrolling) drop(g);
  drop(last);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
