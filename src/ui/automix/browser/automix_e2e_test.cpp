// The automix screens end to end: in a network namespace of its own with a temporary HOME,
// the real engine with a virtual duplex device (a 1 kHz sine at −10 dBFS on its inputs) whose
// inputs 1 and 2 feed two strips on the first layer, the main window's root served by
// HttpShell, and Chromium (a node script this program starts inside the namespace). While the
// script runs, the engine's automix groups and the strips' automix fields as mirrored from
// the engine are written to a file after every change, for the script to compare.
// Usage: ui_automix_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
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
  // −10 dBFS: 10^(−10/20).
  e2e::E2eDesk host(
      argv[1],
      {.name = "automix-e2e", .desk = e2e::VirtualDesk{.amplitude = 0.3162278}, .strips = 2});
  if (auto status = host.status()) return *status;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  const auto send = [&](proto::Command c) { return host.send(std::move(c)); };
  for (std::uint16_t ch = 0; ch < 2; ++ch) {
    auto strip = state().strips[ch];
    strip.name = ch == 0 ? "Host" : "Guest";
    strip.fader_db = 0;
    send(proto::cmd::SetStrip{strip});
    send(proto::cmd::Connect{proto::source::Hw{proto::HwPort{"bench:desk", ch}},
                             proto::dest::Strip{strip.id}});
  }
  if (!host.loop().run_until(
          [&] { return state().connections.size() == 2 && state().strips[1].name == "Guest"; },
          10s))
    return host.fail("strips not routed");

  const fs::path file = fs::path(std::getenv("HOME")) / "automix-state.json";
  host.write_on_change(file, [&] { return serde::to_json(seen(state())); });

  // Chromium, through the node script, inside this namespace.
  return host.run({argv[2], argv[3], host.url(), file.string(), argv[4]});
}
