// The permission screen and its done flag with a recording platform, on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/permissions/permissions.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::permissions {
namespace {

using namespace std::chrono_literals;
using main_window::Desk;

std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST_F(Desk, TheDoneFlagCoversTheWindowUntilTheTrustHoldsThenForGood) {
  // Trusted at start: never shown, and no poll runs.
  start();
  EXPECT_FALSE(shell.query(".cv-permissions"));
  const auto asked = count(platform_rec.calls, "trusted quiet");
  loop.advance(5s);
  settle();
  EXPECT_EQ(count(platform_rec.calls, "trusted quiet"), asked);

  TearDown();
  SetUp();
  shell = shell::FakeShell();
  platform_rec.trusted = false;
  start();
  ASSERT_TRUE(shell.query(".alert-background.cv-permissions"));
  EXPECT_EQ(shell.text(*shell.query(".cv-permissions .alert-title")),
            "Corvalune needs your permission");
  loop.advance(3s);
  settle();
  EXPECT_TRUE(shell.query(".cv-permissions"));
  // Granted: the flag follows at the next poll, within a second of the system saying so.
  platform_rec.trusted = true;
  app::window::forget_trust();
  loop.advance(1s);
  settle();
  EXPECT_FALSE(shell.query(".cv-permissions"));
  EXPECT_TRUE(values->permissions_granted.peek());
  // Revoked afterwards: the screen does not come back.
  platform_rec.trusted = false;
  app::window::forget_trust();
  loop.advance(5s);
  settle();
  EXPECT_FALSE(shell.query(".cv-permissions"));
}

// The screen alone on the side page.
struct Screen : Desk {
  shell::FakeShell& page = side;
  void mount_screen() {
    mount_side(vdom::component(permissions_screen), [this](vdom::Root& r) {
      r.scope().provide(static_cast<platform::Platform*>(&platform_rec));
      r.scope().provide(app::window::WindowHandle(window));
    });
  }
  void flush() { settle(); }
  // (name, "Allowed" or the button's label) per row.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto r : page.query_all(".alert-card .space-between")) {
      const auto kids = page.children(r);
      if (kids.size() != 2) continue;
      const auto name = page.children(kids[0]).front();
      out.emplace_back(page.text(name), page.text(kids[1]));
    }
    return out;
  }
};

TEST_F(Screen, RowsFollowThePollAllowOpensTheHelpAndQuitAsksToClose) {
  start();
  platform_rec.trusted = false;
  app::window::forget_trust();
  mount_screen();
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(rows(), (Rows{{"Microphone", "Allowed"}, {"Accessibility", "Allow\u2026"}}));
  EXPECT_EQ(page.text(*page.query(".alert-card .alert-content")),
            "Allow each one on this computer. The console opens once all are on.");

  // Allow…: the prompt, then the help page at the accessibility anchor, off the UI thread;
  // a failure to open it is logged.
  platform_rec.help_error = "no browser";
  page.click(".space-between .button");
  flush();
  EXPECT_EQ(count(platform_rec.recorded(), "trusted prompt"), 1u);
  const std::string warning = "permissions: opening help#Privacy_Accessibility failed: no browser";
  // The failure comes back as work posted to the UI loop; the bound only ends a hang.
  while (logged(warning) == 0 && loop.wait_posted(120s)) flush();
  EXPECT_EQ(logged(warning), 1u);
  EXPECT_EQ(count(platform_rec.recorded(), "help Privacy_Accessibility"), 1u);

  // Granted while shown: "Allowed" at the next poll past the trust cache.
  platform_rec.trusted = true;
  loop.advance(2s);
  flush();
  EXPECT_EQ(rows(), (Rows{{"Microphone", "Allowed"}, {"Accessibility", "Allowed"}}));

  page.click(".button.flat");
  flush();
  EXPECT_EQ(window->close_requests, 1);
}

}  // namespace
}  // namespace ui::permissions
