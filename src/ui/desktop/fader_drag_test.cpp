// The stand-in Console page in the desktop window under a display (Xvfb in CTest): xdotool
// drags a strip fader with the X pointer, as a person's mouse would, and the strip's level
// goes out as SetLevels with only the fader level. The engine is a fake link holding one
// strip.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop {
namespace {

using testing::Probe;
using testing::Script;
using testing::xdotool;

TEST(DesktopFader, XdotoolDragsTheStandInFaderAndTheLevelGoesOut) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  char home[] = "/tmp/cv-desktop-fader-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  const auto link = testing::fake_link(transport);
  shell::GtkShell* window = nullptr;
  Probe probe;
  int screen_x = 0, screen_y = 0;
  auto set_levels = [&] {
    std::vector<proto::cmd::SetLevels> out;
    if (engine)
      for (const auto& c : engine->sent)
        if (const auto* l = std::get_if<proto::cmd::SetLevels>(&c)) out.push_back(*l);
    return out;
  };
  const auto ask_until = [&](std::string expr, std::string want) {
    return testing::ask_until(probe, std::move(expr), std::move(want));
  };
  Script script;
  script.steps = {
      {ask_until("document.querySelectorAll('.cv-fader-cap').length", "1"), [] {}},
      // Where the cap's centre is on the screen: the page's client point plus the view's origin.
      {[&] {
         if (probe.answered && probe.answer.find(',') != std::string::npos) return true;
         probe.ask(
             "(() => { const r = document.querySelector('.cv-fader-cap').getBoundingClientRect();"
             " return Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2); })()");
         return false;
       },
       [&] {
         const auto comma = probe.answer.find(',');
         int px = std::stoi(probe.answer.substr(0, comma)),
             py = std::stoi(probe.answer.substr(comma + 1));
         std::tie(screen_x, screen_y) = testing::screen_point(probe.view, px, py);
         probe.answered = false;
         xdotool("mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y) +
                 " mousedown 1");
       }},
      {ask_until("!!document.querySelector('.cv-drag-overlay')", "true"),
       [&] {
         xdotool("mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y - 30));
       }},
      {[&] { return !set_levels().empty(); },
       [&] {
         probe.answered = false;
         xdotool("mousemove " + std::to_string(screen_x) + " " + std::to_string(screen_y - 45) +
                 " mouseup 1");
       }},
      {ask_until("!!document.querySelector('.cv-drag-overlay')", "false"),
       [&] { EXPECT_TRUE(window->activate_accel("<Primary>q")); }},
      testing::enter_until_quit(window),
  };
  RunOptions o;
  o.link = link;
  o.started = testing::start_one_strip(window, probe, transport, engine, script);
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_GE(script.next, 5u) << "the drag started, moved and ended";
  const auto sent = set_levels();
  ASSERT_FALSE(sent.empty());
  for (const auto& l : sent) {
    EXPECT_EQ(l.strip, proto::StripId{1});
    ASSERT_TRUE(l.fader_db);
    EXPECT_FALSE(l.pan);
    EXPECT_FALSE(l.mute);
  }
  EXPECT_GT(*sent.back().fader_db, 0.0f) << "dragged up from 0 dB";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
