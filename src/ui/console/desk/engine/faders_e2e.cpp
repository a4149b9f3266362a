// The all-faders drag end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device, strips A, B, C, D at 0, −10, −90 and +5 dB on the
// first layer's first four slots, the main window's root served by HttpShell, and Chromium (a
// node script this program starts inside the namespace) on the console. While the script runs,
// the strips as the root's mirror holds them (id, name, level and the level's text) are written
// to a file after every change; the script reads the engine's own state over a connection of
// its own and compares.
// Usage: ui_faders_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "src/serde/serde.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/levels/browser/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using levels::testing::fail;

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
  const std::string exe = argv[1];
  if (!levels::testing::own_network()) return 77;
  levels::testing::TempHome home("cv-faders-e2e");
  if (!home.ok()) return 1;

  engine::test::EngineProcess engine("faders-e2e");
  const fs::path setup = levels::testing::desk_setup(engine, 0.25);
  levels::testing::EngineRoot host(engine, exe,
                                   {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.link().send_with(std::move(c), false); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  if (!levels::testing::open_desk(host, 20s))
    return fail("the virtual device did not open", engine);
  for (std::uint8_t slot = 0; slot < 4; ++slot)
    send(proto::cmd::AddStripAt{proto::Width::Mono, 0, slot});
  if (!loop.run_until([&] { return state().strips.size() == 4; }, 10s))
    return fail("no strips", engine);
  for (std::size_t i = 0; i < 4; ++i) {
    auto strip = state().strips[i];
    strip.name = kNames[i];
    strip.fader_db = kLevels[i];
    send(proto::cmd::SetStrip{strip});
  }
  if (!loop.run_until(
          [&] {
            for (std::size_t i = 0; i < 4; ++i)
              if (state().strips[i].name != kNames[i] || state().strips[i].fader_db != kLevels[i])
                return false;
            return true;
          },
          10s))
    return fail("strips not named and set", engine);

  const fs::path file = fs::path(std::getenv("HOME")) / "faders-state.json";
  std::string last;
  std::function<void()> watch = [&] {
    if (auto now = mirror_json(state()); now != last) {
      const fs::path part = file.string() + ".part";
      std::ofstream(part) << now;
      fs::rename(part, file);
      last = std::move(now);
    }
    loop.post_after(20ms, watch);
  };
  loop.post(watch);

  const auto code = levels::testing::run_script(
      loop, {argv[2], argv[3], host.url(), file.string(), argv[4]}, -1, 170s);
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
