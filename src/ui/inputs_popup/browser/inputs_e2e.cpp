// The inputs popup end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a network endpoint (its clock device, so open), an alias over its first
// four inputs and a writable link to a console fake in a second namespace on a veth pair; the
// main window's root served by HttpShell, and Chromium (a node script this program starts
// inside the namespace) on the popup. The script reads the console's inputs from its standard
// input: a line "desk <input> <gain> <48V on|off>" for every input at the start and on every
// change.
// Usage: ui_inputs_e2e <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "src/engine/preamp/desk_net_test.hpp"
#include "src/engine/preamp/desk_test.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/private_network.hpp"
#include "src/ui/levels/browser/served_root.hpp"
#include "src/ui/rx/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ui;
using namespace std::chrono_literals;
using engine::preamp::testing::Desk;

constexpr int kInputs = 4;

int fail(const std::string& what, const engine::test::EngineProcess& engine) {
  std::cout << "FAIL " << what << "\n" << engine.log() << std::endl;
  return 1;
}

// Every input of the console: "desk 1 +30 off" (what it holds; "none" before it is read).
std::string desk_lines(Desk& desk) {
  std::string out;
  for (int ch = 1; ch <= kInputs; ++ch) {
    const auto g = desk.gain(ch);
    const auto p = desk.phantom(ch);
    out += fmt::format("desk {} {} {}\n", ch, g ? fmt::format("{:+g}", *g) : "none",
                       p ? (*p ? "on" : "off") : "none");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!engine::test::private_network()) {
    std::cout << "skipped: needs a private network namespace (root)" << std::endl;
    return 77;
  }
  std::string pattern = (fs::temp_directory_path() / "cv-inputs-e2e-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  struct Gone {
    fs::path dir;
    ~Gone() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } gone{home};
  // A script that ended early must not end this program through its closed input.
  ::signal(SIGPIPE, SIG_IGN);

  engine::test::EngineProcess engine("inputs-e2e");
  engine::preamp::testing::Namespace lan;
  if (!engine::preamp::testing::veth(lan, "cvr0", "cvr1", "10.78.31.1/24", "10.78.31.2/24"))
    return fail("no network for the console", engine);
  Desk desk("S1", "10.78.31.2", 2222, lan.path(), kInputs);
  if (!desk.bound()) return fail("the console fake could not listen", engine);

  rx::bind_ui_thread();
  connection::testing::RealLoop loop;
  task::set_loop(&loop);
  rx::set_log_sink([](rx::Level, std::string_view t) { std::cout << "log " << t << std::endl; });
  std::optional<main_window::RootValues> values;
  connection::LinkOptions o;
  o.own_mtime = proto::mtime_of(exe);
  bool spawned = false;
  o.spawn = [&] {
    if (!spawned) spawned = engine.spawn(exe, {"CV_RT=off"});
  };
  std::unique_ptr<vdom::Root> root;
  auto shell = levels::testing::serve_root(loop, root, o, [&](vdom::Root& r) {
    r.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  });
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }

  const auto state = [&]() -> const std::optional<proto::MixerState>& {
    return values->engine.state.peek();
  };
  const auto send = [&](proto::Command c) { return values->engine.send_with(std::move(c), false); };
  if (!loop.run_until([&] { return values && state(); }, 30s))
    return fail("no state mirrored", engine);
  // Each judged on the state the ones before it leave.
  auto linking = engine::preamp::testing::link_commands(proto::Ipv4::of(10, 78, 31, 1),
                                                        proto::Ipv4::of(10, 78, 31, 2), kInputs);
  const auto last = linking.back();
  linking.pop_back();
  if (!values->engine.send_after(std::move(linking), last)) return fail("the link refused", engine);
  if (!loop.run_until([&] { return !state()->preamp_links.empty(); }, 10s))
    return fail("no link", engine);
  // The popup lists an endpoint's inputs only while its device is open: it is the clock.
  send(proto::cmd::SelectDevice{state()->endpoints.front().device()});
  if (!loop.run_until([&] { return proto::open_of(state()->device_state) != nullptr; }, 20s))
    return fail("the endpoint did not open", engine);
  const auto online = [&] {
    int n = 0;
    for (const auto& p : state()->preamps) n += p.online && p.amp ? 1 : 0;
    return n == kInputs;
  };
  if (!loop.run_until(online, 20s)) {
    std::string seen;
    for (const auto& p : state()->preamps)
      seen += fmt::format(" [{}:{} {} {}]", p.port.device, p.port.channel,
                          p.online ? "online" : "offline", p.source);
    return fail(fmt::format("the console's preamps are not shown: links {} aliases {} preamps{}",
                            state()->preamp_links.size(), state()->aliases.size(), seen),
                engine);
  }

  // The console's inputs to the script as they change.
  int to_node[2];
  if (::pipe2(to_node, O_CLOEXEC) != 0) return 1;
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    std::string last;
    while (!done) {
      const auto now = desk_lines(desk);
      if (now != last && ::write(to_node[1], now.data(), now.size()) < 0) break;
      last = now;
      std::this_thread::sleep_for(10ms);
    }
  });

  // Chromium, through the node script, inside this namespace.
  std::vector<std::string> args = {argv[2], argv[3], (*shell)->url(), argv[4]};
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_node[0], 0);
  pid_t node = -1;
  const int spawn_rc = ::posix_spawn(&node, argv[2], &fa, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_node[0]);
  int status = 0;
  bool ended = false;
  if (spawn_rc == 0)
    loop.run_until(
        [&] {
          ended = ::waitpid(node, &status, WNOHANG) == node;
          return ended;
        },
        170s);
  if (spawn_rc == 0 && !ended) {
    ::kill(node, SIGKILL);
    ::waitpid(node, &status, 0);
    std::cout << "FAIL the browser script did not finish" << std::endl;
  }
  done = true;
  reporter.join();
  ::close(to_node[1]);
  root.reset();
  (*shell)->stop();
  task::set_loop(nullptr);
  if (spawn_rc != 0 || !ended) return 1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0 && code != 77) std::cout << engine.log() << std::endl;
  return code;
}
