// The automix screens end to end: in a network namespace of its own with a temporary HOME,
// the real engine with a virtual duplex device (a 1 kHz sine at −10 dBFS on its inputs) whose
// inputs 1 and 2 feed two strips on the first layer, the main window's root served by
// HttpShell, and Chromium (a node script this program starts inside the namespace). While the
// script runs, the engine's automix groups and the strips' automix fields as mirrored from
// the engine are written to a file after every change, for the script to compare.
// Usage: ui_automix_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "src/serde/serde.hpp"
#include "src/ui/levels/browser/e2e_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using levels::testing::fail;

// What the script compares: the group list and each strip's automix, in strip order.
struct Seen {
  std::vector<proto::AutomixGroup> groups;
  std::vector<std::optional<proto::Automix>> strips;
  bool operator==(const Seen&) const = default;
};
CV_RECORD(Seen, groups, strips)

Seen seen(const proto::MixerState& s) {
  Seen out{s.automix, {}};
  for (const auto& st : s.strips) out.strips.push_back(st.automix);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!levels::testing::own_network()) return 77;
  levels::testing::TempHome home("cv-automix-e2e");
  if (!home.ok()) return 1;

  engine::test::EngineProcess engine("automix-e2e");
  // −10 dBFS: 10^(−10/20).
  const fs::path setup = levels::testing::desk_setup(engine, 0.3162278);

  levels::testing::EngineRoot host(engine, exe,
                                   {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.link().send_with(std::move(c), false); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  if (!levels::testing::open_desk(host, 20s))
    return fail("the virtual device did not open", engine);
  for (std::uint8_t slot = 0; slot < 2; ++slot)
    send(proto::cmd::AddStripAt{proto::Width::Mono, 0, slot});
  if (!loop.run_until([&] { return state().strips.size() == 2; }, 10s))
    return fail("no strips", engine);
  for (std::uint16_t ch = 0; ch < 2; ++ch) {
    auto strip = state().strips[ch];
    strip.name = ch == 0 ? "Host" : "Guest";
    strip.fader_db = 0;
    send(proto::cmd::SetStrip{strip});
    send(proto::cmd::Connect{proto::source::Hw{proto::HwPort{"bench:desk", ch}},
                             proto::dest::Strip{strip.id}});
  }
  if (!loop.run_until(
          [&] { return state().connections.size() == 2 && state().strips[1].name == "Guest"; },
          10s))
    return fail("strips not routed", engine);

  const fs::path file = fs::path(std::getenv("HOME")) / "automix-state.json";
  std::optional<Seen> last;
  std::function<void()> watch = [&] {
    const auto now = seen(state());
    if (now != last) {
      const fs::path part = file.string() + ".part";
      std::ofstream(part) << serde::to_json(now);
      fs::rename(part, file);
      last = now;
    }
    loop.post_after(20ms, watch);
  };
  loop.post(watch);

  // Chromium, through the node script, inside this namespace.
  const auto code = levels::testing::run_script(
      loop, {argv[2], argv[3], host.url(), file.string(), argv[4]}, -1, 170s);
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
