// The levels page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device (a 1 kHz sine at −12 dBFS on its inputs), the main
// window's root served by HttpShell, and Chromium (a node script this program starts inside
// the namespace) on the page. The engine measures only with its clock device open, so the
// device is selected first; then input 1 → strip 1 → output 1, the strip named as mark-up.
// Usage: ui_levels_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <string>

#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;
namespace e2e = ui::main_window::testing;

constexpr const char* kName = "<img src=x onerror=alert(1)>";
const proto::HwPort kPort{"bench:desk", 0};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // −12 dBFS: 10^(−12/20).
  e2e::E2eDesk host(argv[1],
                    {.name = "levels-e2e", .desk = e2e::VirtualDesk{.amplitude = 0.2511886}});
  if (auto status = host.status()) return *status;
  auto& loop = host.loop();
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.send(std::move(c)); };
  send(proto::cmd::AddStrip{proto::Width::Mono});
  if (!loop.run_until([&] { return !state().strips.empty(); }, 10s)) return host.fail("no strip");
  auto strip = state().strips.front();
  strip.name = kName;
  strip.fader_db = 0;
  send(proto::cmd::SetStrip{strip});
  send(proto::cmd::Connect{proto::source::Hw{kPort}, proto::dest::Strip{strip.id}});
  send(proto::cmd::Connect{proto::source::Strip{strip.id, proto::send::Post{0}},
                           proto::dest::Hw{kPort}});
  const auto routed = [&](const proto::MixerState& s) {
    bool in = false, out = false;
    for (const auto& c : s.connections) {
      in |= c.from == proto::Source{proto::source::Hw{kPort}};
      out |= c.to == proto::Dest{proto::dest::Hw{kPort}};
    }
    return in && out && s.strips.front().name == kName;
  };
  if (!loop.run_until([&] { return routed(state()); }, 10s)) return host.fail("routes not made");
  std::uint32_t input = 0;
  for (const auto& c : state().connections)
    if (c.from == proto::Source{proto::source::Hw{kPort}}) input = c.id.value;

  // Chromium, through the node script, inside this namespace.
  return host.run({argv[2], argv[3], host.url(), std::to_string(input), argv[4]});
}
