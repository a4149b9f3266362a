// A touch screen's frame mapped onto the real desktop window under a display (Xvfb in CTest):
// the report bytes of a finger's tap where strip 1's Mute stands on the screen, served on the
// reader's node layer from a socket pair, go through the touch task (the display from GDK's
// monitors, the window's content origin from X) into the page, and the strip's mute goes out
// as SetLevels. The engine is a fake link holding one strip.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/touch_hid/nodes_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/touch/touch.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"
#include "touch-hid/src/descriptor_testing.hpp"

namespace ui::desktop {
namespace {

using testing::Probe;
using testing::Script;
using touch_hid::testing::Desc;
using touch_hid::testing::FakeNodes;
using touch_hid::testing::report;

constexpr int kMax = 4095;
const char* const kNode = "/dev/hidraw0";

TEST(DesktopTouch, AFrameMapsOntoTheWindowAndTapsStripOnesMute) {
  char home[] = "/tmp/cv-desktop-touch-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);

  // Two fingers over 0..4095 on each axis, no physical size: a contact's share of the display
  // is where it lands.
  Desc desc;
  desc.page(0x0D).usage(0x04).collection(1).report_id(1);
  desc.finger(true, kMax, 0).finger(true, kMax, 0).contact_count().end();
  auto owned = std::make_unique<FakeNodes>();
  FakeNodes* nodes = owned.get();
  nodes->define(kNode, {desc.b, "Panel", {0x1234, 0x5678}}, true);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  shell::GtkShell* window = nullptr;
  Probe probe;
  std::uint16_t lx = 0, ly = 0;
  bool sent_whole = true;
  std::function<void()> lift = [&] {
    sent_whole = nodes->send(kNode, report(1, 2, {{1, lx, ly, false}}, 1)) && sent_whole;
  };
  auto muted = [&] {
    if (engine)
      for (const auto& c : engine->sent)
        if (const auto* l = std::get_if<proto::cmd::SetLevels>(&c))
          if (l->strip == proto::StripId{1} && l->mute == true && !l->fader_db) return true;
    return false;
  };
  Script script;
  script.steps = {
      {[&] { return nodes->open_now(kNode); }, [] {}},
      {testing::ask_until(
           probe, "document.querySelectorAll('[data-cv-strip=\"1\"] .cv-mute').length", "1"),
       [&] { probe.answered = false; }},
      // Where Mute's centre is on the screen, as a share of the screen in the panel's units.
      {[&] {
         if (probe.answered && probe.answer.find(',') != std::string::npos) return true;
         probe.ask(
             "(() => { const r = document.querySelector('[data-cv-strip=\"1\"] "
             ".cv-mute').getBoundingClientRect();"
             " return Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2); })()");
         return false;
       },
       [&] {
         const auto comma = probe.answer.find(',');
         const auto [sx, sy] =
             testing::screen_point(probe.view, std::stoi(probe.answer.substr(0, comma)),
                                   std::stoi(probe.answer.substr(comma + 1)));
         GdkScreen* screen = gdk_screen_get_default();
         GdkRectangle g;
         gdk_monitor_get_geometry(
             gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), sx, sy), &g);
         lx = static_cast<std::uint16_t>(std::lround(double(sx - g.x) / g.width * kMax));
         ly = static_cast<std::uint16_t>(std::lround(double(sy - g.y) / g.height * kMax));
         sent_whole = nodes->send(kNode, report(1, 2, {{1, lx, ly}}, 1));
         g_timeout_add(
             12,
             [](gpointer d) -> gboolean {
               (*static_cast<std::function<void()>*>(d))();
               return G_SOURCE_REMOVE;
             },
             &lift);
       }},
      {muted, [&] { EXPECT_TRUE(window->activate_accel("<Primary>q")); }},
      testing::enter_until_quit(window),
  };
  RunOptions o;
  o.link = testing::fake_link(transport);
  o.provide = [&](vdom::Root& r) {
    r.scope().provide(touch::Reader{[&owned](touch_hid::Send send) {
      return owned ? touch::nodes_reader(std::move(owned), std::move(send)) : nullptr;
    }});
  };
  o.started = testing::start_one_strip(window, probe, transport, engine, script);
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(sent_whole);
  EXPECT_TRUE(muted()) << "tapped at " << lx << ", " << ly << " of " << kMax;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
