// The insert pages end to end: in a network namespace of its own with a temporary HOME holding
// the test bundles in .vst3, the real engine on a virtual duplex device, the main window's root
// served by HttpShell, and Chromium (a node script run inside the namespace) on the page. Here:
// the device open, one strip on the first layer slot, the bundles scanned; after the script,
// the engine's state is checked against what it did (CV Crash alone left in slot 2).
// Usage: ui_inserts_e2e <corvalune> <vst3 folder> <node> <script> <screenshot folder>; exits
// with the script's status, 77 (skipped) without a namespace.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "src/ui/levels/browser/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using levels::testing::fail;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string exe = argv[1];
  if (!levels::testing::own_network()) return 77;
  levels::testing::TempHome home("cv-inserts-e2e");
  if (!home.ok()) return 1;

  engine::test::EngineProcess engine("inserts-e2e");
  fs::create_directories(engine.home() / ".vst3");
  for (const char* b : {"cv_gain.vst3", "cv_crash.vst3"})
    fs::copy(fs::path(argv[2]) / b, engine.home() / ".vst3" / b, fs::copy_options::recursive);
  const fs::path setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 64, source: Sine(hz: 1000, amplitude: 0.25))])";

  levels::testing::EngineRoot host(engine, exe,
                                   {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.link().send_with(std::move(c), false); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  send(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}});
  if (!loop.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s))
    return fail("the virtual device did not open", engine);
  send(proto::cmd::AddStripAt{proto::Width::Mono, 0, 0});
  if (!loop.run_until([&] { return !state().strips.empty(); }, 10s))
    return fail("no strip", engine);
  const auto scanned = [&] {
    return !state().plugin_list.scanning && state().plugin_list.plugins().size() >= 4;
  };
  if (!loop.run_until(scanned, 3s)) {
    send(proto::cmd::Rescan{});
    if (!loop.run_until(scanned, 30s)) return fail("the test bundles were not scanned", engine);
  }

  const auto code =
      levels::testing::run_script(loop, {argv[3], argv[4], host.url(), argv[5]}, -1, 170s);
  if (code && *code == 0) {
    // The engine agrees with the last step: slot 1 emptied, CV Crash alone in slot 2.
    const auto& inserts = state().strips.front().inserts;
    const bool agrees = inserts.size() == 2 && !inserts[0] && inserts[1] && inserts[1]->vst3() &&
                        inserts[1]->vst3()->name == std::optional<std::string>("CV Crash");
    if (!agrees) return fail("the engine's inserts differ from what the page showed", engine);
  }
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
