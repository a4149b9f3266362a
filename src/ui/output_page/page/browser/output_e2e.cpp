// The Outputs page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device, two strips (Vox, S2) on the first layer and
// nothing routed, the main window's root served by HttpShell, and Chromium (a node script
// this program starts inside the namespace). While the script runs, the engine's connections
// and strips as mirrored from it are written to a file after every change, for the script to
// compare.
// Usage: ui_output_page_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "src/serde/serde.hpp"
#include "src/ui/levels/browser/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using levels::testing::fail;

// "bench:desk" with eight inputs and outputs.
fs::path eight_inputs(engine::test::EngineProcess& engine) {
  const auto setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 8, "
                          "outputs: 8, frames: 256, source: Sine(hz: 1000, amplitude: 0.5))])";
  return setup;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!levels::testing::own_network()) return 77;
  levels::testing::TempHome home("cv-output-e2e");
  if (!home.ok()) return 1;

  engine::test::EngineProcess engine("output-e2e");
  const fs::path setup = eight_inputs(engine);
  levels::testing::EngineRoot host(engine, exe,
                                   {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  if (!levels::testing::open_desk(host, 20s))
    return fail("the virtual device did not open", engine);
  for (std::uint8_t slot = 0; slot < 2; ++slot)
    (void)host.link().send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, slot}, false);
  if (!loop.run_until([&] { return state().strips.size() == 2; }, 10s))
    return fail("no strips", engine);
  auto strip = state().strips[0];
  strip.name = "Vox";
  (void)host.link().send_with(proto::cmd::SetStrip{strip}, false);
  if (!loop.run_until([&] { return state().strips[0].name == "Vox"; }, 10s))
    return fail("not named", engine);

  const fs::path file = fs::path(std::getenv("HOME")) / "output-state.json";
  std::optional<std::pair<std::vector<proto::Connection>, std::vector<proto::Strip>>> last;
  std::function<void()> watch = [&] {
    const auto now = std::pair{state().connections, state().strips};
    if (now != last) {
      const fs::path part = file.string() + ".part";
      std::ofstream(part) << "{\"connections\":" << serde::to_json(now.first)
                          << ",\"strips\":" << serde::to_json(now.second) << "}";
      fs::rename(part, file);
      last = now;
    }
    loop.post_after(20ms, watch);
  };
  loop.post(watch);

  const auto code = levels::testing::run_script(
      loop, {argv[2], argv[3], host.url(), file.string(), argv[4]}, -1, 170s);
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
