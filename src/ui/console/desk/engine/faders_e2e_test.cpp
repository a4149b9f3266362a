// The all-faders drag end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device, strips A, B, C, D at 0, −10, −90 and +5 dB on the
// first layer's first four slots, the main window's root served by HttpShell, and Chromium (a
// node script this program starts inside the namespace) on the console. While the script runs,
// the strips as the root's mirror holds them (id, name, level and the level's text) are written
// to a file after every change; the script reads the engine's own state over a connection of
// its own and compares.
// Usage: ui_faders_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/serde/serde.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
namespace e2e = ui::main_window::testing;

constexpr const char* kNames[] = {"A", "B", "C", "D"};
constexpr float kLevels[] = {0, -10, -90, 5};

// The strips as the mirror holds them, one JSON object per strip in the state's order.
std::string mirror_json(const proto::MixerState& s) {
  std::string out = "[";
  for (const auto& st : s.strips) {
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + std::to_string(st.id.value) + ",\"name\":" + serde::to_json(st.name) +
           ",\"fader_db\":" + serde::to_json(st.fader_db) +
           ",\"text\":" + serde::to_json(fader::fader_text(st.fader_db)) + "}";
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  e2e::E2eDesk host(
      argv[1], {.name = "faders-e2e", .desk = e2e::VirtualDesk{.amplitude = 0.25}, .strips = 4});
  if (auto status = host.status()) return *status;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  for (std::size_t i = 0; i < 4; ++i) {
    auto strip = state().strips[i];
    strip.name = kNames[i];
    strip.fader_db = kLevels[i];
    host.send(proto::cmd::SetStrip{strip});
  }
  if (!host.loop().run_until(
          [&] {
            for (std::size_t i = 0; i < 4; ++i)
              if (state().strips[i].name != kNames[i] || state().strips[i].fader_db != kLevels[i])
                return false;
            return true;
          },
          10s))
    return host.fail("strips not named and set");

  const fs::path file = fs::path(std::getenv("HOME")) / "faders-state.json";
  host.write_on_change(file, [&] { return mirror_json(state()); });
  return host.run({argv[2], argv[3], host.url(), file.string(), argv[4]});
}
