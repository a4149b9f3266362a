// The insert pages end to end: in a network namespace of its own with a temporary HOME holding
// the test bundles in .vst3, the real engine on a virtual duplex device, the main window's root
// served by HttpShell, and Chromium (a node script run inside the namespace) on the page. Here:
// the device open, one strip on the first layer slot, the bundles scanned; after the script,
// the engine's state is checked against what it did (CV Crash alone left in slot 2).
// Usage: ui_inserts_e2e_test <corvalune> <vst3 folder> <node> <script> <screenshot folder>; exits
// with the script's status, 77 (skipped) without a namespace.
#include <filesystem>

#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
namespace e2e = ui::main_window::testing;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const auto bundles = [&](const fs::path& home) {
    fs::create_directories(home / ".vst3");
    for (const char* b : {"cv_gain.vst3", "cv_crash.vst3"})
      fs::copy(fs::path(argv[2]) / b, home / ".vst3" / b, fs::copy_options::recursive);
  };
  e2e::E2eDesk host(argv[1], {.name = "inserts-e2e",
                              .desk = e2e::VirtualDesk{.frames = 64, .amplitude = 0.25},
                              .strips = 1,
                              .prepare = bundles});
  if (auto status = host.status()) return *status;
  auto& loop = host.loop();
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto scanned = [&] {
    return !state().plugin_list.scanning && state().plugin_list.plugins().size() >= 4;
  };
  if (!loop.run_until(scanned, 3s)) {
    host.send(proto::cmd::Rescan{});
    if (!loop.run_until(scanned, 30s)) return host.fail("the test bundles were not scanned");
  }

  const auto code = host.run_script({argv[3], argv[4], host.url(), argv[5]});
  if (code && *code == 0) {
    // The engine agrees with the last step: slot 1 emptied, CV Crash alone in slot 2.
    const auto& inserts = state().strips.front().inserts;
    const bool agrees = inserts.size() == 2 && !inserts[0] && inserts[1] && inserts[1]->vst3() &&
                        inserts[1]->vst3()->name == std::optional<std::string>("CV Crash");
    if (!agrees) return host.fail("the engine's inserts differ from what the page showed");
  }
  return host.ended(code);
}
