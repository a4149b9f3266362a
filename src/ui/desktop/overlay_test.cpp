// A question of the overlay window over the desktop window's console, on a display without a
// compositor (Xvfb in CTest), read from the screen as a person sees it: beside the card lies the
// console as the page is now, dimmed by the question's scrim, never a picture of it. At 1280×800,
// then the first question after the window is made 1024×768, then the first after it is made
// 1280×800 again; under that one the clock goes on moving, and a mouse press beside the card
// cancels the question, as on the overlay's own backdrop. Run with and without WebKit's GL
// compositing; PNGs of the window with the question up at both sizes, and at 1280×800 again once
// the clock under it has moved. And questions closed by Escape, each asked by a click.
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
using testing::rect_js;
using testing::Script;
using testing::Step;

struct Size {
  int w, h;
};

// The screen box of a window's web view.
Box view_box(shell::GtkShell& s) {
  const auto [x, y] = testing::screen_point(WEBKIT_WEB_VIEW(s.view()), 0, 0);
  return Box{double(x), double(y), double(gtk_widget_get_allocated_width(s.view())),
             double(gtk_widget_get_allocated_height(s.view()))};
}

// Points down the left and right edges of the page, away from the card.
std::vector<std::pair<int, int>> edge_points(const Box& b) {
  std::vector<std::pair<int, int>> out;
  for (int y = int(b.y) + 10; y < int(b.y + b.h) - 10; y += 37)
    for (const int x : {int(b.x) + 10, int(b.x + b.w) - 11}) out.emplace_back(x, y);
  return out;
}

bool same_at(GdkPixbuf* a, GdkPixbuf* b, const std::vector<std::pair<int, int>>& points) {
  for (const auto& [x, y] : points)
    for (int c = 0; c < 3; ++c)
      if (pixel(a, x, y, c) != pixel(b, x, y, c)) return false;
  return true;
}

// Every pixel of the box, on the screen.
std::vector<std::pair<int, int>> box_points(const Box& b) {
  std::vector<std::pair<int, int>> out;
  for (int y = int(b.y); y < int(b.y + b.h); ++y)
    for (int x = int(b.x); x < int(b.x + b.w); ++x) out.emplace_back(x, y);
  return out;
}

std::optional<std::vector<int>> rgba_of(const std::string& css) {
  double v[4] = {0, 0, 0, 1};
  const int n = std::sscanf(css.c_str(), "rgba(%lf, %lf, %lf, %lf)", &v[0], &v[1], &v[2], &v[3]);
  if (n < 3 && std::sscanf(css.c_str(), "rgb(%lf, %lf, %lf)", &v[0], &v[1], &v[2]) != 3)
    return std::nullopt;
  return std::vector<int>{int(v[0]), int(v[1]), int(v[2]), int(v[3] * 1000)};
}

// The main page's tree but the clock's text, as a number, once the page has drawn twice since it
// was asked ("" until then).
constexpr const char* kDrawnDigest =
    "(() => { if (window._cvDigest === undefined) { window._cvDigest = null; "
    "requestAnimationFrame(() => requestAnimationFrame(() => { const c = "
    "document.querySelector('.cv-clock'); const s = document.body.innerHTML.split(c ? "
    "c.textContent : '\\u0000').join(''); let h = 0; for (let i = 0; i < s.length; ++i) h = (h * "
    "31 + s.charCodeAt(i)) | 0; window._cvDigest = String(h); })); } const d = window._cvDigest; "
    "if (d !== null) delete window._cvDigest; return d === null ? '' : d; })()";

TEST(DesktopOverlay, BesideAQuestionLiesTheLivePageAtEverySize) {
  char home[] = "/tmp/cv-desktop-overlay-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  const std::string mode = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") ? "_without_gl" : "";
  std::filesystem::create_directories(CV_SCREENSHOT_DIR);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  shell::GtkShell* window = nullptr;
  shell::GtkShell* overlay = nullptr;
  Probe probe, over;
  GdkPixbuf* before = nullptr;
  GdkPixbuf* last = nullptr;
  int stable = 0;
  std::optional<Box> card, clock;
  std::vector<int> card_rgb, scrim;
  std::string clock_text, digest;
  int checked = 0;
  const auto drop = [](GdkPixbuf*& p) {
    if (p) g_object_unref(p);
    p = nullptr;
  };
  const auto box_until = [](Probe& p, const std::string& selector, std::optional<Box>& into) {
    return [&p, &into, js = rect_js(selector)] {
      if (p.answered && (into = box_of(p.answer))) return true;
      p.ask(js);
      return false;
    };
  };
  const auto answer_until = [](Probe& p, const std::string& expr, std::string& into) {
    return [&p, &into, expr] {
      if (p.answered && !p.answer.empty()) {
        into = p.answer;
        p.answered = false;
        return true;
      }
      p.ask(expr);
      return false;
    };
  };

  // The window made `size` and drawn at it, and the screen at rest: kept as `before`.
  const auto at_size = [&](Size size) {
    return std::vector<Step>{
        {[] { return true; },
         [&, size] {
           gtk_window_resize(GTK_WINDOW(window->window()), size.w, size.h);
           probe.answered = false;
         }},
        {[&, size] {
           if (gtk_widget_get_allocated_width(window->window()) != size.w ||
               gtk_widget_get_allocated_height(window->window()) != size.h)
             return false;
           if (probe.answered && probe.answer == "true") return true;
           probe.ask("String(window.innerWidth === " + std::to_string(size.w) +
                     " && document.fonts.status === 'loaded')");
           return false;
         },
         [&] {
           probe.answered = false;
           stable = 0;
         }},
        // The page at rest: its tree, but the clock, the same three times running, each read once
        // the page drew twice after the last (the console measures some of its parts and draws
        // them again).
        {[&] {
           if (!probe.answered) {
             probe.ask(kDrawnDigest);
             return false;
           }
           probe.answered = false;
           if (probe.answer.empty()) return false;
           stable = probe.answer == digest ? stable + 1 : 0;
           digest = probe.answer;
           return stable >= 2;
         },
         [&] {
           stable = 0;
           drop(last);
         }},
        // Three grabs a turn apart that agree along the edges.
        {[&] {
           GdkPixbuf* now = testing::grab_screen();
           const bool same = last && same_at(now, last, edge_points(view_box(*window)));
           drop(last);
           last = now;
           stable = same ? stable + 1 : 0;
           return stable >= 2;
         },
         [&] {
           drop(before);
           before = last;
           last = nullptr;
         }},
    };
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
  // The quit question, up once its card is on the screen and the edges show something over the
  // page: then they must be the page as it was just before, dimmed by the scrim.
  const auto ask = [&](Size size) {
    return std::vector<Step>{
        {[] { return true; },
         [&] {
           EXPECT_TRUE(window->activate_accel("<Primary>q"));
           over.answered = false;
         }},
        {[&] {
           return overlay && gtk_widget_get_visible(overlay->window()) &&
                  (over.view = testing::find_view(overlay->window()));
         },
         [] {}},
        // Read once the overlay's page is laid out at the window's size.
        {[&] {
           const int w = gtk_widget_get_allocated_width(overlay->view());
           if (w != gtk_widget_get_allocated_width(window->view())) return false;
           if (over.answered && (card = box_of(over.answer))) return true;
           over.ask("window.innerWidth === " + std::to_string(w) + " ? " + rect_js(".alert-card") +
                    " : ''");
           return false;
         },
         [&] { over.answered = false; }},
        {[&] {
           std::string css;
           if (over.answered && !over.answer.empty()) css = over.answer;
           if (css.empty()) {
             over.ask(
                 "getComputedStyle(document.querySelector('.alert-card')).backgroundColor + '|' +"
                 " getComputedStyle(document.querySelector('.alert-background')).backgroundColor");
             return false;
           }
           const auto bar = css.find('|');
           const auto c = rgba_of(css.substr(0, bar));
           const auto s = rgba_of(css.substr(bar + 1));
           if (!c || !s) return false;
           card_rgb = *c;
           scrim = *s;
           return true;
         },
         [&] { over.answered = false; }},
        {[&] {
           const Box page = view_box(*overlay);
           GdkPixbuf* now = testing::grab_screen();
           const int cx = int(page.x + card->x + 6), cy = int(page.y + card->y + card->h / 2);
           bool on = true;
           for (int c = 0; c < 3; ++c)
             on = on && std::abs(pixel(now, cx, cy, c) - card_rgb[c]) <= 3;
           on = on && !same_at(now, before, edge_points(page));
           if (on) {
             drop(last);
             last = now;
           } else {
             g_object_unref(now);
           }
           return on;
         },
         [&, size] {
           const Box page = view_box(*window);
           const double keep = 1 - scrim[3] / 1000.0;
           for (const auto& [x, y] : edge_points(page))
             for (int c = 0; c < 3; ++c) {
               EXPECT_NEAR(pixel(last, x, y, c), pixel(before, x, y, c) * keep, 6)
                   << "at " << size.w << "x" << size.h << ", screen point " << x << "," << y;
               ++checked;
             }
           save_window(last,
                       "overlay_question_" + std::to_string(size.w) + "x" + std::to_string(size.h));
         }},
    };
  };
  const auto escape = std::vector<Step>{
      {testing::ask_until(over,
                          "(() => { window.dispatchEvent(new KeyboardEvent('keydown', {code: "
                          "'Escape', key: 'Escape'})); return 'sent'; })()",
                          "sent"),
       [&] { over.answered = false; }},
      {[&] { return !gtk_widget_get_visible(overlay->window()); }, [] {}},
  };

  Script script;
  script.about = [&] { return "main page: " + probe.answer + ", overlay page: " + over.answer; };
  script.steps = {{[&] { return window && window->revealed(); }, [] {}}};
  const auto add = [&](std::vector<Step> steps) {
    for (auto& s : steps) script.steps.push_back(std::move(s));
  };
  add(at_size({1280, 800}));
  add(ask({1280, 800}));
  add(escape);
  add(at_size({1024, 768}));
  add(ask({1024, 768}));
  add(escape);
  add(at_size({1280, 800}));
  add(ask({1280, 800}));
  // The clock in the top bar, beside the card, moves on the screen as it moves in the page.
  GdkPixbuf* clock_shown = nullptr;
  add({
      {box_until(probe, ".cv-clock button", clock), [&] { probe.answered = false; }},
      {answer_until(probe, "document.querySelector('.cv-clock button').textContent", clock_text),
       [&] { clock_shown = testing::grab_screen(); }},
      {[&] {
         if (probe.answered && !probe.answer.empty() && probe.answer != clock_text) return true;
         probe.ask("document.querySelector('.cv-clock button').textContent");
         return false;
       },
       [&] { probe.answered = false; }},
      {[&] {
         const Box page = view_box(*window);
         Box on_screen{page.x + clock->x, page.y + clock->y, clock->w, clock->h};
         GdkPixbuf* now = testing::grab_screen();
         const bool moved = !same_at(now, clock_shown, box_points(on_screen));
         // The question still up, a second later than its first PNG.
         if (moved) save_window(now, "overlay_question_clock_moved_1280x800");
         g_object_unref(now);
         return moved;
       },
       [] {}},
  });
  // A mouse press on the dimmed console beside the card cancels the question.
  add({
      {[] { return true; },
       [&] {
         const Box page = view_box(*window);
         testing::xdotool("mousemove " + std::to_string(int(page.x) + 10) + " " +
                          std::to_string(int(page.y + page.h / 2)) + " click 1");
       }},
      {[&] { return !gtk_widget_get_visible(overlay->window()); }, [] {}},
      {[] { return true; }, [&] { EXPECT_TRUE(window->activate_accel("<Primary>q")); }},
      testing::enter_until_quit(window),
  });

  RunOptions o;
  o.link = testing::fake_link(transport);
  o.overlay_opened = [&](shell::GtkShell& w) { overlay = &w; };
  o.started = testing::start_one_strip(window, probe, transport, engine, script);
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(script.next, script.steps.size() - 1) << "every step came about";
  EXPECT_GT(checked, 3 * 60);
  drop(before);
  drop(last);
  drop(clock_shown);
  std::filesystem::remove_all(home);
}

// Questions closed by Escape, each asked by a click of the X pointer at rest on the button that
// asks it, Escape a key of the X keyboard: Layout › Strips at 1024×768, 1280×800 and 1600×1000,
// the layer box's Delete.
// An Escape that closes a question hides the overlay before WebKit is done with the key: it
// handed the unhandled key back to the window, hidden by then, and took the key's release, given
// to the main window, as never come; so the next question's Escape reached only the overlay's
// window, or its page as a held key's repeat, the question stayed up, and the next click meant
// for the console cancelled it instead (every second click seemed lost). Every click here shows
// its question, and its page takes the Escape that closes it.
TEST(DesktopOverlay, EachQuestionAfterOneClosedByEscapeShowsAndClosesByEscape) {
  char home[] = "/tmp/cv-desktop-overlay-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  shell::GtkShell* window = nullptr;
  shell::GtkShell* overlay = nullptr;
  Probe probe, over;
  constexpr int kRounds = 5;  // at each size
  constexpr std::pair<int, int> kSizes[] = {{1024, 768}, {1280, 800}, {1600, 1000}};
  int shown = 0, closed = 0;
  // Releases of a key the overlay's window has had, and their count when Escape was pressed.
  int releases = 0, releases_before = 0;
  const auto next = [&] {
    probe.answered = false;
    over.answered = false;
  };
  const std::string del =
      "[...document.querySelectorAll('.cv-layer-box button')].find((b) => "
      "b.textContent.trim() === 'Delete')";

  Script script;
  script.about = [&] {
    return "main page: " + probe.answer + ", overlay page: " + over.answer + ", questions shown " +
           std::to_string(shown) + ", closed " + std::to_string(closed);
  };
  script.steps = {
      {testing::ask_until(probe,
                          "document.querySelectorAll('.cv-console-main .cv-strips > "
                          ".cv-strip:not(.empty)').length",
                          "16"),
       next},
      {testing::ask_until(probe,
                          "(() => { const b = document.querySelector('.cv-top "
                          "button.cv-view-layout'); if (!b) return 'no'; b.click(); return "
                          "'yes'; })()",
                          "yes"),
       next},
  };
  for (const auto& [w, h] : kSizes) {
    const std::vector<Step> sized{
        {[] { return true; },
         [&, w, h] {
           gtk_window_resize(GTK_WINDOW(window->window()), w, h);
           next();
         }},
        {[&, w, h] {
           if (gtk_widget_get_allocated_width(window->window()) != w ||
               gtk_widget_get_allocated_height(window->window()) != h)
             return false;
           if (probe.answered && probe.answer == "true") return true;
           probe.ask("String(window.innerWidth === " + std::to_string(w) +
                     " && document.fonts.status === 'loaded')");
           return false;
         },
         next},
        // The pointer to the middle of Delete, where it stays.
        {[&] {
           if (probe.answered && probe.answer.find(',') != std::string::npos) return true;
           probe.ask("(() => { const e = " + del +
                     "; if (!e || e.disabled) return ''; const r = e.getBoundingClientRect(); "
                     "return Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / "
                     "2); })()");
           return false;
         },
         [&] {
           const auto comma = probe.answer.find(',');
           const auto [x, y] =
               testing::screen_point(probe.view, std::stoi(probe.answer.substr(0, comma)),
                                     std::stoi(probe.answer.substr(comma + 1)));
           next();
           testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
         }},
        {testing::ask_until(probe, "String(" + del + ".matches(':hover'))", "true"), next},
    };
    for (const auto& s : sized) script.steps.push_back(s);
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<Step> steps{
          {[] { return true; }, [] { testing::xdotool("click 1"); }},
          // The question up, its page watching for Escape.
          {[&] {
             if (!overlay || !gtk_widget_get_visible(overlay->window())) return false;
             if (over.answered && over.answer == "watching") return true;
             over.view = WEBKIT_WEB_VIEW(overlay->view());
             over.ask(
                 "document.querySelector('.alert-card') ? (() => { window._cvEscapes = []; if "
                 "(!window._cvEscapeWatch) { window._cvEscapeWatch = true; "
                 "window.addEventListener('keydown', (e) => { if (e.key === 'Escape') "
                 "window._cvEscapes.push(e.repeat ? 'repeat' : 'down'); }, true); } return "
                 "'watching'; })() : ''");
             return false;
           },
           [&] {
             ++shown;
             next();
             releases_before = releases;
             testing::xdotool("key Escape");
           }},
          // Closed; or, once the key was let go in the overlay and its page has answered since,
          // that page took the Escape (else it never will).
          {[&] {
             if (!gtk_widget_get_visible(overlay->window())) return true;
             if (releases == releases_before) return false;
             if (!over.answered) {
               over.ask("window._cvEscapes.join(' ')");
               return false;
             }
             if (over.answer.find("down") == std::string::npos) {
               std::fprintf(stderr,
                            "question %d: its page took no Escape (it heard \"%s\"), the question "
                            "stays up\n",
                            shown, over.answer.c_str());
               std::_Exit(2);
             }
             return false;
           },
           [&] {
             ++closed;
             next();
           }},
      };
      for (const auto& s : steps) script.steps.push_back(s);
    }
  }
  script.steps.push_back(
      {[] { return true; }, [&] { EXPECT_TRUE(window->activate_accel("<Primary>q")); }});
  script.steps.push_back(testing::enter_until_quit(window));

  RunOptions o;
  o.link = testing::fake_link(transport);
  o.overlay_opened = [&](shell::GtkShell& w) {
    overlay = &w;
    g_signal_connect(w.window(), "key-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &releases);
  };
  o.started = testing::start_console(window, probe, transport, engine, script,
                                     main_window::testing::layout_state(16));
  EXPECT_EQ(testing::run_role(std::move(o)), 0);
  EXPECT_EQ(shown, kRounds * std::size(kSizes));
  EXPECT_EQ(closed, kRounds * std::size(kSizes));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
