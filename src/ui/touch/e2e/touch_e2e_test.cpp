// A finger's tap on strip 1's Mute end to end: in a network namespace of its own with a
// temporary HOME, the real engine with strip 1 on the console's first column, the main window's
// root served by HttpShell to Chromium (a node script this program starts inside the
// namespace), and a touch screen on the reader's node layer served from a socket pair. The
// script says where Mute is on the page ("tap <x> <y>" on the descriptor it is given); this
// program sends the report bytes of a finger down and up there, which go through the touch
// task to the page and from the page to the engine. The window fills a 1280 × 800 display at
// its top-left, so page points are screen points.
// Usage: ui_touch_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the script's
// status, 77 (skipped) without a namespace.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "platform/touch_hid/nodes_testing.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"
#include "src/ui/touch/touch.hpp"
#include "src/uikit/platform/platform.hpp"
#include "touch-hid/src/descriptor_testing.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;
namespace e2e = ui::main_window::testing;
using touch_hid::testing::Desc;
using touch_hid::testing::FakeNodes;
using touch_hid::testing::report;

constexpr int kWidth = 1280, kHeight = 800, kMax = 4095;
const char* const kNode = "/dev/hidraw0";

// The window over the whole display, at its top-left.
struct TouchWindow final : e2e::HostWindow {
  std::optional<ui::app::window::Rect> frame() const override {
    return ui::app::window::Rect{0, 0, kWidth, kHeight};
  }
};

// Two fingers over 0..4095 on each axis under report ID 1, with a contact count; no physical
// size, so a contact lands exactly where its share of the display says.
std::vector<std::uint8_t> panel() {
  Desc d;
  d.page(0x0D).usage(0x04).collection(1).report_id(1);
  d.finger(true, kMax, 0).finger(true, kMax, 0).contact_count();
  return d.end().b;
}

std::uint16_t logical(double at, int size) {
  return static_cast<std::uint16_t>(std::lround(at / size * kMax));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  auto owned = std::make_unique<FakeNodes>();
  FakeNodes* nodes = owned.get();
  nodes->define(kNode, {panel(), "Panel", {0x1234, 0x5678}}, true);
  ui::platform::RecordingPlatform platform;
  platform.display_list = {{"Panel", 0, 0, kWidth, kHeight, 1, true}};
  platform.under = platform.main_id = 1;

  e2e::RootParts parts;
  parts.window = std::make_shared<TouchWindow>();
  parts.provide = [&](vdom::Root& r) {
    r.scope().provide(static_cast<ui::platform::Platform*>(&platform));
    r.scope().provide(touch::Reader{[&owned](touch_hid::Send send) {
      return owned ? touch::nodes_reader(std::move(owned), std::move(send)) : nullptr;
    }});
  };
  e2e::E2eDesk host(argv[1],
                    {.name = "touch-e2e", .desk = std::nullopt, .parts = std::move(parts)});
  if (auto status = host.status()) return *status;
  auto& loop = host.loop();
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.send(std::move(c)); };
  if (!loop.run_until([&] { return nodes->open_now(kNode); }, 10s))
    return host.fail("the panel was not opened");

  send(proto::cmd::AddStrip{proto::Width::Mono});
  if (!loop.run_until([&] { return !state().strips.empty(); }, 10s)) return host.fail("no strip");
  const auto strip = state().strips.front().id;
  send(proto::cmd::SetSlot{0, 0, strip});
  const auto placed = [&] {
    const auto& s = state();
    return !s.layers.empty() && !s.layers[0].slots.empty() && s.layers[0].slots[0] == strip &&
           !s.strips.front().mute;
  };
  if (!loop.run_until(placed, 10s)) return host.fail("strip 1 not on the first column");

  // The script's requests, read while the loop turns; each tap is a down, then 12 ms later an up.
  int requests[2];
  if (::pipe2(requests, O_CLOEXEC) != 0) return host.fail("no pipe");
  const int script_end = ::fcntl(requests[1], F_DUPFD, 10);  // inherited by the script
  ::close(requests[1]);
  ::fcntl(requests[0], F_SETFL, O_NONBLOCK);
  std::string pending;
  int taps = 0;
  bool sent_whole = true;
  std::function<void()> poll = [&] {
    char buf[256];
    ssize_t n;
    while ((n = ::read(requests[0], buf, sizeof buf)) > 0)
      pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::istringstream line(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      std::string word;
      double x = 0, y = 0;
      if (!(line >> word >> x >> y) || word != "tap") continue;
      const std::uint8_t id = static_cast<std::uint8_t>(++taps);
      const std::uint16_t lx = logical(x, kWidth), ly = logical(y, kHeight);
      std::cout << "tap " << x << " " << y << " as " << lx << " " << ly << std::endl;
      sent_whole = nodes->send(kNode, report(1, 2, {{id, lx, ly}}, 1)) && sent_whole;
      loop.post_after(12ms, [&, id, lx, ly] {
        sent_whole = nodes->send(kNode, report(1, 2, {{id, lx, ly, false}}, 1)) && sent_whole;
      });
    }
    loop.post_after(5ms, poll);
  };
  loop.post(poll);

  const auto code = host.run_script({argv[2], argv[3], host.url(), std::to_string(script_end),
                                     std::to_string(strip.value), argv[4]});
  ::close(script_end);
  ::close(requests[0]);
  if (!code || *code != 0) {
    if (code && *code == 77) return 77;
    return host.fail("the browser script failed");
  }
  if (taps != 1 || !sent_whole)
    return host.fail("the script asked for " + std::to_string(taps) + " taps");
  if (!state().strips.front().mute) return host.fail("the engine did not mute strip 1");
  std::cout << "the engine muted strip 1" << std::endl;
  return 0;
}
