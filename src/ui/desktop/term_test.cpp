// The whole desktop role under a display, in the console's namespace of a private bridged
// network with fake units at 198.18.0.2 and .3: once both units' sessions are up, SIGTERM to
// the process makes both units hear a goodbye and the run end as a quit does.
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "src/ui/controller/units_testing.hpp"
#include "src/ui/desktop/desktop_testing.hpp"

namespace ui::desktop {
namespace {

using rtpmidi::testing::Datagram;
using rtpmidi::testing::FakeUnit;
using testing::Script;

bool has(const std::vector<Datagram>& got, const char* cmd) {
  for (const auto& d : got)
    if (d.is(cmd)) return true;
  return false;
}
// GCC 12's false -Wfree-nonheap-object: the MIDI list is a vector of its own, freed where it
// was allocated.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
// MIDI reached the unit: its session is up and the driver is drawing on it.
bool drawn(const std::vector<Datagram>& got) {
  for (const auto& d : got)
    if (d.port == 'd' && !d.midi().empty()) return true;
  return false;
}
#pragma GCC diagnostic pop

TEST(DesktopTerm, SigtermSaysGoodbyeToEveryUnit) {
  auto hub = ::platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  // This thread, and with it the units' thread it starts, in the console's namespace.
  ASSERT_TRUE(rtpmidi::testing::enter(hub->ns('a')));
  char home[] = "/tmp/cv-desktop-term-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  FakeUnit first(hub->ns('b'), "198.18.0.2"), second(hub->ns('c'), "198.18.0.3");
  ASSERT_TRUE(first.ok() && second.ok());

  std::optional<main_window::RootValues> values;
  Script script;
  script.steps = {
      {[&] { return values.has_value(); },
       [&] { values->settings.set_controllers(controller::testing::two_units()); }},
      {[&] { return drawn(first.got()) && drawn(second.got()); },
       [] { ::kill(::getpid(), SIGTERM); }},
  };
  RunOptions o;
  o.link = testing::fake_link(std::make_shared<connection::testing::FakeTransport>());
  o.provide = [&](vdom::Root& r) {
    r.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  };
  o.started = [&](shell::GtkShell&) { g_timeout_add(20, Script::tick, &script); };
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(script.next, 2u);
  // Without its handler the signal would have ended the process here.
  EXPECT_TRUE(first.wait([](const auto& g) { return has(g, "BY"); }));
  EXPECT_TRUE(second.wait([](const auto& g) { return has(g, "BY"); }));
  values.reset();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
