// The processing-order list in the desktop window under a display (Xvfb in CTest): xdotool
// drags Kick's Gate row onto Comp with the X pointer and, still pressed, leaves the list
// sideways before the release. The lift follows the pointer through --cv-lift, the capture
// keeps the drag alive outside the list, and the new order goes out as one SetStrip. The
// engine is a fake link holding one strip.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop {
namespace {

using strip_dsp::params::Stage;
using testing::Probe;
using testing::Script;
using testing::xdotool;

constexpr const char* kList = "document.querySelector('.cv-strip.expanded .cv-order')";

TEST(DesktopOrder, XdotoolDragsAStageRowInWebKit) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  char home[] = "/tmp/cv-desktop-order-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  const auto link = testing::fake_link(transport);
  shell::GtkShell* window = nullptr;
  Probe probe;
  int x = 0, y0 = 0, y1 = 0;
  std::string lift, centres;
  auto strips = [&] {
    std::vector<proto::Strip> out;
    if (engine)
      for (const auto& c : engine->sent)
        if (const auto* s = std::get_if<proto::cmd::SetStrip>(&c)) out.push_back(s->strip);
    return out;
  };
  const auto ask_until = [&](std::string expr, std::string want) {
    return testing::ask_until(probe, std::move(expr), std::move(want));
  };
  // Runs a page expression once, then goes on.
  auto once = [&](const std::string& expr) {
    return [&probe, expr] {
      probe.answered = false;
      probe.ask(expr);
    };
  };
  Script script;
  script.about = [&] { return "the page last answered \"" + probe.answer + "\""; };
  script.steps = {
      {ask_until("String(!!document.querySelector('[data-cv-strip=\"1\"] .cv-tile[data-press]'))",
                 "true"),
       once("document.querySelector('[data-cv-strip=\"1\"] .cv-tile[data-press]').click(), 'ok'")},
      // The first tap picked the strip; the second opens its edit page.
      {ask_until("String(!!document.querySelector('[data-cv-strip=\"1\"].selected'))", "true"),
       once("document.querySelector('[data-cv-strip=\"1\"] .cv-tile[data-press]').click(), 'ok'")},
      {ask_until("String(!!document.querySelector('.cv-order-button'))", "true"),
       once("document.querySelector('.cv-order-button').click(), 'ok'")},
      {ask_until(std::string("String(") + kList + "?.children.length)", "12"), [] {}},
      // The rows' centres on the screen: the page's client points plus the view's origin, the
      // same in two answers running, so the page has stopped laying the list out; pressed once
      // the window is in front, as a person would, so no bringing forward comes in between, and
      // once the first row is what a press there hits (the edit page takes no pointer for its
      // first 300 ms, and a press then lands on the console under it).
      {[&] {
         if (!gtk_window_is_active(GTK_WINDOW(window->window()))) return false;
         if (probe.answered && probe.answer.find(',') != std::string::npos) {
           if (probe.answer == centres) return true;
           centres = probe.answer;
         }
         probe.ask(
             std::string("(() => { const r = ") + kList +
             ".children; const a = r[0].getBoundingClientRect(), c = r[2].getBoundingClientRect();"
             " if (!r[0].contains(document.elementFromPoint(a.x + a.width / 2, a.y + a.height / "
             "2)))"
             " return 'covered';"
             " return Math.round(a.x + a.width / 2) + ',' + Math.round(a.y + a.height / 2) + ',' +"
             " Math.round(c.y + c.height / 2); })()");
         return false;
       },
       [&] {
         const auto a = probe.answer.find(','), b = probe.answer.rfind(',');
         const int px = std::stoi(probe.answer.substr(0, a)),
                   py = std::stoi(probe.answer.substr(a + 1, b - a - 1)),
                   qy = std::stoi(probe.answer.substr(b + 1));
         std::tie(x, y0) = testing::screen_point(probe.view, px, py);
         y1 = testing::screen_point(probe.view, px, qy).second;
         probe.answered = false;
         xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y0) + " mousedown 1");
       }},
      {ask_until(std::string(kList) + ".className", "cv-order dragging"),
       [&] {
         probe.answered = false;
         xdotool("mousemove " + std::to_string(x) + " " + std::to_string((y0 + y1) / 2) +
                 " mousemove " + std::to_string(x) + " " + std::to_string(y1));
       }},
      {[&] {
         if (probe.answered && !probe.answer.empty() && probe.answer != "0px" &&
             probe.answer != "undefined")
           return true;
         probe.ask(std::string(kList) + ".style.getPropertyValue('--cv-lift') || '0px'");
         return false;
       },
       [&] {
         lift = probe.answer;
         // Out of the list sideways: only the capture keeps the drag.
         xdotool("mousemove " + std::to_string(x + 500) + " " + std::to_string(y1) + " mouseup 1");
       }},
      {[&] { return !strips().empty(); },
       [&] { EXPECT_TRUE(window->activate_accel("<Primary>q")); }},
      {[&] {
         testing::press_enter(*window);
         return false;
       },
       [] {}},
  };
  RunOptions o;
  o.link = link;
  o.started = testing::start_one_strip(window, probe, transport, engine, script);
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_GE(script.next, 8u) << "the drag started, lifted and landed";
  EXPECT_NE(lift, "0px");
  const auto sent = strips();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].order,
            (strip_dsp::params::Order{Stage::Eq, Stage::Comp, Stage::Gate, Stage::DeEsser,
                                      Stage::Sat, Stage::Inserts, Stage::Fader}));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
