// The Input page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device of eight inputs (a 1 kHz sine on each), four
// strips on the first layer's first slots and nothing patched, the main window's root served by
// HttpShell, and Chromium (a node script this program starts inside the namespace). While the
// script runs, the engine's connections as mirrored from it are written to a file after every
// change, for the script to compare.
// Usage: ui_input_page_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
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
  // "bench:desk" with eight inputs, so a channel past the second can be patched.
  e2e::E2eDesk host(argv[1],
                    {.name = "input-e2e", .desk = e2e::VirtualDesk{.inputs = 8}, .strips = 4});
  if (auto status = host.status()) return *status;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  auto strip = state().strips[0];
  strip.name = "Vox";
  host.send(proto::cmd::SetStrip{strip});
  if (!host.loop().run_until([&] { return state().strips[0].name == "Vox"; }, 10s))
    return host.fail("not named");

  const fs::path file = fs::path(std::getenv("HOME")) / "input-state.json";
  host.write_on_change(file, [&] { return serde::to_json(state().connections); });
  return host.run({argv[2], argv[3], host.url(), file.string(), argv[4]});
}
