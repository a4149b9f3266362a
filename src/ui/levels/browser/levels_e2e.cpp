// The levels page end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a virtual duplex device (a 1 kHz sine at −12 dBFS on its inputs), the main
// window's root served by HttpShell, and Chromium (a node script this program starts inside
// the namespace) on the page. The engine measures only with its clock device open, so the
// device is selected first; then input 1 → strip 1 → output 1, the strip named as mark-up.
// Usage: ui_levels_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/private_network.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/ui/levels/browser/served_root.hpp"
#include "src/ui/rx/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;

constexpr const char* kName = "<img src=x onerror=alert(1)>";
const proto::HwPort kPort{"bench:desk", 0};

int fail(const std::string& what, const engine::test::EngineProcess& engine) {
  std::cout << "FAIL " << what << "\n" << engine.log() << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!engine::test::private_network()) {
    std::cout << "skipped: needs a private network namespace (root)" << std::endl;
    return 77;
  }
  std::string pattern = (fs::temp_directory_path() / "cv-levels-e2e-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);

  engine::test::EngineProcess engine("levels-e2e");
  const fs::path setup = engine.home() / "audio.ron";
  // −12 dBFS: 10^(−12/20).
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 256, source: Sine(hz: 1000, amplitude: 0.2511886))])";

  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  task::set_loop(&loop);
  rx::set_log_sink([](rx::Level, std::string_view t) { std::cout << "log " << t << std::endl; });
  std::optional<main_window::RootValues> values;
  connection::LinkOptions o;
  o.own_mtime = proto::mtime_of(exe);
  bool spawned = false;
  o.spawn = [&] {
    if (!spawned) spawned = engine.spawn(exe, {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"});
  };
  std::unique_ptr<vdom::Root> root;
  auto shell = levels::testing::serve_root(loop, root, o, [&](vdom::Root& r) {
    r.scope().provide(main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }

  const auto state = [&]() -> const std::optional<proto::MixerState>& { return values->engine.state.peek(); };
  const auto send = [&](proto::Command c) { return values->engine.send_with(std::move(c), false); };
  if (!loop.run_until([&] { return values && state(); }, 30s)) return fail("no state mirrored", engine);
  send(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}});
  if (!loop.run_until([&] { return proto::open_of(state()->device_state) != nullptr; }, 20s))
    return fail("the virtual device did not open", engine);
  send(proto::cmd::AddStrip{proto::Width::Mono});
  if (!loop.run_until([&] { return !state()->strips.empty(); }, 10s)) return fail("no strip", engine);
  auto strip = state()->strips.front();
  strip.name = kName;
  strip.fader_db = 0;
  send(proto::cmd::SetStrip{strip});
  send(proto::cmd::Connect{proto::source::Hw{kPort}, proto::dest::Strip{strip.id}});
  send(proto::cmd::Connect{proto::source::Strip{strip.id, proto::send::Post{0}}, proto::dest::Hw{kPort}});
  const auto routed = [&](const proto::MixerState& s) {
    bool in = false, out = false;
    for (const auto& c : s.connections) {
      in |= c.from == proto::Source{proto::source::Hw{kPort}};
      out |= c.to == proto::Dest{proto::dest::Hw{kPort}};
    }
    return in && out && s.strips.front().name == kName;
  };
  if (!loop.run_until([&] { return routed(*state()); }, 10s)) return fail("routes not made", engine);
  std::uint32_t input = 0;
  for (const auto& c : state()->connections)
    if (c.from == proto::Source{proto::source::Hw{kPort}}) input = c.id.value;

  // Chromium, through the node script, inside this namespace.
  std::vector<std::string> args = {argv[2], argv[3], (*shell)->url(), std::to_string(input), argv[4]};
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t node = -1;
  if (::posix_spawn(&node, argv[2], nullptr, nullptr, cargs.data(), environ) != 0) return 1;
  int status = 0;
  bool ended = false;
  loop.run_until(
      [&] {
        ended = ::waitpid(node, &status, WNOHANG) == node;
        return ended;
      },
      170s);
  if (!ended) {
    ::kill(node, SIGKILL);
    ::waitpid(node, &status, 0);
    std::cout << "FAIL the browser script did not finish" << std::endl;
  }
  root.reset();
  (*shell)->stop();
  task::set_loop(nullptr);
  fs::remove_all(home);
  if (!ended) return 1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0 && code != 77) std::cout << engine.log() << std::endl;
  return code;
}
