// The Outputs page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device, two strips (Vox, S2) on the first layer and
// nothing routed, the main window's root served by HttpShell, and Chromium (a node script
// this program starts inside the namespace). While the script runs, the engine's connections
// and strips as mirrored from it are written to a file after every change, for the script to
// compare.
// Usage: ui_output_page_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <cstdlib>
#include <filesystem>

#include "src/serde/serde.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
namespace e2e = ui::main_window::testing;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  // "bench:desk" with eight inputs and outputs.
  e2e::E2eDesk host(
      argv[1],
      {.name = "output-e2e", .desk = e2e::VirtualDesk{.inputs = 8, .outputs = 8}, .strips = 2});
  if (auto status = host.status()) return *status;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  auto strip = state().strips[0];
  strip.name = "Vox";
  host.send(proto::cmd::SetStrip{strip});
  if (!host.loop().run_until([&] { return state().strips[0].name == "Vox"; }, 10s))
    return host.fail("not named");

  const fs::path file = fs::path(std::getenv("HOME")) / "output-state.json";
  host.write_on_change(file, [&] {
    return "{\"connections\":" + serde::to_json(state().connections) +
           ",\"strips\":" + serde::to_json(state().strips) + "}";
  });
  return host.run({argv[2], argv[3], host.url(), file.string(), argv[4]});
}
