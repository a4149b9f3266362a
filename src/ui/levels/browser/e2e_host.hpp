#pragma once
// For the end-to-end browser hosts (a real engine, a node script driving Chromium, all in the
// host's network namespace of its own): a temporary HOME, the main window's root on the real
// engine, and the script run while the UI loop turns.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::levels::testing {

// False, saying the host is skipped, when it cannot have a network namespace of its own.
inline bool own_network() {
  if (::platform::ns::testing::private_net()) return true;
  std::cout << "skipped: needs a private network namespace (root)" << std::endl;
  return false;
}

// A host's failure: what went wrong, then the engine's log.
inline int fail(const std::string& what, const engine::test::EngineProcess& engine) {
  std::cout << "FAIL " << what << "\n" << engine.log() << std::endl;
  return 1;
}

using shell::testing::TempHome;

// Runs `args` (the program first) with `input` as its standard input (-1: this one's) while
// `loop` runs; its exit status, or none when it did not start or was killed after `limit`.
inline std::optional<int> run_script(connection::testing::RealLoop& loop,
                                     std::vector<std::string> args, int input,
                                     std::chrono::seconds limit) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input >= 0) posix_spawn_file_actions_adddup2(&fa, input, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::cout << "FAIL could not start " << args[0] << std::endl;
    return std::nullopt;
  }
  int status = 0;
  bool ended = false;
  loop.run_until(
      [&] {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      limit);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::cout << "FAIL the browser script did not finish" << std::endl;
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The main window's root served by HttpShell on this thread's UI loop, its engine link starting
// `exe` with `env` in `engine` once; the root's values once it mounted. Torn down in order.
// `parts` gives the window and more of the root's scope where a host needs them.
class EngineRoot : shell::testing::BrowserHost {
 public:
  EngineRoot(engine::test::EngineProcess& engine, const std::string& exe,
             std::vector<std::string> env, main_window::testing::RootParts parts = {}) {
    connection::LinkOptions o;
    o.own_mtime = api::client::mtime_of(exe);
    o.spawn = [this, &engine, exe, env = std::move(env)] {
      if (!spawned_) spawned_ = engine.spawn(exe, env);
    };
    parts.provide = [this, more = std::move(parts.provide)](vdom::Root& r) {
      r.scope().provide(
          main_window::OnRootValues{[this](const main_window::RootValues& v) { values_ = v; }});
      if (more) more(r);
    };
    main_window::testing::serve_root(*this, o, std::move(parts));
  }
  // The root goes before the values it writes.
  ~EngineRoot() { root.reset(); }

  // The shell serves and the engine's state reached the mirror within `limit`.
  bool mirrored(std::chrono::seconds limit) {
    return shell && loop.run_until([&] { return values_ && values_->engine.state.peek(); }, limit);
  }
  const connection::Engine& link() const { return values_->engine; }
  const proto::MixerState& state() const { return *values_->engine.state.peek(); }
  std::string url() const { return shell->url(); }

  using BrowserHost::loop;

 private:
  std::optional<main_window::RootValues> values_;
  bool spawned_ = false;
};

// The virtual duplex device "bench:desk" (2 inputs, 2 outputs, a 1 kHz sine of `amplitude` on
// its inputs) written into the engine's home; the file for CV_VIRTUAL_AUDIO.
inline std::filesystem::path desk_setup(engine::test::EngineProcess& engine, double amplitude) {
  const auto setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 256, source: Sine(hz: 1000, amplitude: "
                       << std::setprecision(10) << amplitude << "))])";
  return setup;
}

// Selects "bench:desk" (the engine measures only with its clock device open) and waits until
// it is open.
inline bool open_desk(EngineRoot& host, std::chrono::seconds limit) {
  (void)host.link().send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}},
                              false);
  return host.loop.run_until([&] { return proto::open_of(host.state().device_state) != nullptr; },
                             limit);
}

}  // namespace ui::levels::testing
