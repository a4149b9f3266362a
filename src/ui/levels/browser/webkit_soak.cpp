// The levels page in the desktop role's WebKitGTK window under Xvfb (labels gui and slow):
// a stand-in engine's console with 50 Hz meter frames for three and a half minutes; the web
// content process's resident size, sampled every 15 s, rises and falls with its collector
// (a cycle of about 75 s), so the lowest sample of the last 90 s is held to the lowest of the
// first 90 s + 10 %: a leak lifts the troughs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/engine/testing/process_tree.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;

// The resident kilobytes of the web content processes below this one.
long web_rss_kb() {
  long total = 0;
  for (const pid_t p : engine::test::descendants_of(::getpid())) {
    std::error_code ec;
    const auto exe =
        fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).filename().string();
    if (exe != "WebKitWebProcess") continue;
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
  }
  return total;
}

proto::MixerState console() {
  proto::MixerState s;
  s.layers.emplace_back();
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 256};
  s.devices = {{"desk", "Desk"}};
  for (std::uint32_t i = 0; i < 32; ++i) {
    proto::Strip strip;
    strip.id = {i + 1};
    strip.name = "Ch " + std::to_string(i + 1);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i + 1});
    s.connections.push_back(
        {proto::ConnId{i + 1},
         proto::source::Hw{proto::HwPort{"desk", static_cast<std::uint16_t>(i % 8)}},
         proto::dest::Strip{proto::StripId{i + 1}}});
  }
  s.next_id = 33;
  s.next_conn = 33;
  return s;
}

struct Soak {
  std::shared_ptr<connection::testing::FakeConn> engine;
  gint64 start = 0;
  int frame = 0;
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Soak*>(data);
    proto::Meters m;
    const double t = static_cast<double>(++s->frame) / 50;
    for (std::uint32_t c = 1; c <= 32; ++c) {
      const auto v = static_cast<float>(0.5 + 0.45 * std::sin(t + c));
      m.connections.push_back({proto::ConnId{c}, {v, v}});
    }
    s->engine->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    return G_SOURCE_CONTINUE;
  }
};

TEST(WebKitSoak, TheLevelsPagesWebProcessStaysFlatOverThreeMinutesAt50Hz) {
  char home[] = "/tmp/cv-webkit-soak-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  Soak soak;
  auto link = connection::testing::fake_link(transport);

  shell::GtkShell* window = nullptr;
  std::vector<long> first, last;
  gint64 opened = 0;
  gint64 next = 15;
  int taken = 0;
  const auto elapsed = [&] { return (g_get_monotonic_time() - opened) / 1'000'000; };
  bool quitting = false;
  // The steps' own clock: a 1 s GLib timer that samples on the quarter minutes.
  std::function<void()> step;
  struct Timer {
    static gboolean tick(gpointer f) {
      (*static_cast<std::function<void()>*>(f))();
      return G_SOURCE_CONTINUE;
    }
  };
  step = [&] {
    if (!window || !window->revealed() || quitting) return;
    if (!opened) {
      window->sink()(
          R"({"Eval":{"request":null,"script":"document.querySelector('button.cv-view-layout').click();","channel":null}})");
      g_timeout_add(20, Soak::tick, &soak);
      opened = g_get_monotonic_time();
      return;
    }
    const auto s = elapsed();
    if (s < next) return;
    next += 15;
    const long rss = web_rss_kb();
    std::fprintf(stderr, "%lld s: web process %ld kB\n", static_cast<long long>(s), rss);
    // Sample k of 14 is due at 15·k s: the first six and the last six are compared.
    ++taken;
    if (taken <= 6) first.push_back(rss);
    if (taken >= 9) last.push_back(rss);
    if (taken == 14) {
      quitting = true;
      window->activate_accel("<Primary>q");
      g_timeout_add(
          100,
          [](gpointer w) -> gboolean {
            desktop::testing::press_enter(*static_cast<shell::GtkShell*>(w));
            return G_SOURCE_CONTINUE;
          },
          window);
    }
  };
  desktop::RunOptions o;
  o.link = link;
  o.started = [&](shell::GtkShell& w) {
    window = &w;
    // The link tries again until this connection is there (the UI loop exists only now).
    soak.engine = transport->accept_next();
    soak.engine->hello(1, 1);
    soak.engine->snapshot(console());
    g_timeout_add(1000, Timer::tick, &step);
  };
  const int status = desktop::testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(last.size(), 6u);
  EXPECT_GT(first.front(), 0) << "a web process was found";
  const long before = *std::min_element(first.begin(), first.end());
  EXPECT_LE(*std::min_element(last.begin(), last.end()), before * 11 / 10);
  fs::remove_all(home);
}

}  // namespace
