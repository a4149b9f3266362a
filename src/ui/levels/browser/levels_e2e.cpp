// The levels page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device (a 1 kHz sine at −12 dBFS on its inputs), the main
// window's root served by HttpShell, and Chromium (a node script this program starts inside
// the namespace) on the page. The engine measures only with its clock device open, so the
// device is selected first; then input 1 → strip 1 → output 1, the strip named as mark-up.
// Usage: ui_levels_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "src/ui/levels/browser/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using levels::testing::fail;

constexpr const char* kName = "<img src=x onerror=alert(1)>";
const proto::HwPort kPort{"bench:desk", 0};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!levels::testing::own_network()) return 77;
  levels::testing::TempHome home("cv-levels-e2e");
  if (!home.ok()) return 1;

  engine::test::EngineProcess engine("levels-e2e");
  // −12 dBFS: 10^(−12/20).
  const fs::path setup = levels::testing::desk_setup(engine, 0.2511886);

  levels::testing::EngineRoot host(engine, exe,
                                   {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.link().send_with(std::move(c), false); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  if (!levels::testing::open_desk(host, 20s))
    return fail("the virtual device did not open", engine);
  send(proto::cmd::AddStrip{proto::Width::Mono});
  if (!loop.run_until([&] { return !state().strips.empty(); }, 10s))
    return fail("no strip", engine);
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
  if (!loop.run_until([&] { return routed(state()); }, 10s)) return fail("routes not made", engine);
  std::uint32_t input = 0;
  for (const auto& c : state().connections)
    if (c.from == proto::Source{proto::source::Hw{kPort}}) input = c.id.value;

  // Chromium, through the node script, inside this namespace.
  const auto code = levels::testing::run_script(
      loop, {argv[2], argv[3], host.url(), std::to_string(input), argv[4]}, -1, 170s);
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
