#pragma once
// For the end-to-end browser hosts (a real engine, a node script driving Chromium, all in the
// host's network namespace of its own): a temporary HOME, the main window's root on the real
// engine, and the script run while the UI loop turns. `E2eDesk` is the whole start most hosts
// share; the pieces below it serve the hosts that start otherwise.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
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

namespace ui::main_window::testing {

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
             std::vector<std::string> env, RootParts parts = {}) {
    connection::LinkOptions o;
    o.own_mtime = api::client::mtime_of(exe);
    o.spawn = [this, &engine, exe, env = std::move(env)] {
      if (!spawned_) spawned_ = engine.spawn(exe, env);
    };
    parts.provide = [this, more = std::move(parts.provide)](vdom::Root& r) {
      r.scope().provide(OnRootValues{[this](const RootValues& v) { values_ = v; }});
      if (more) more(r);
    };
    serve_root(*this, o, std::move(parts));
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
  std::optional<RootValues> values_;
  bool spawned_ = false;
};

// The virtual duplex device "bench:desk", a 1 kHz sine of `amplitude` on each of its inputs.
struct VirtualDesk {
  int inputs = 2;
  int outputs = 2;
  int frames = 256;
  double amplitude = 0.5;
};

// How an `E2eDesk` starts.
struct E2eStart {
  // The engine's tag and, with "cv-" before it, the temporary HOME's.
  std::string name;
  // The engine's device, selected and open before the host goes on (the engine measures only
  // with its clock device open); none: no virtual device, none selected.
  std::optional<VirtualDesk> desk = VirtualDesk{};
  // Mono strips added on the first layer's first slots.
  std::uint8_t strips = 0;
  // Fills the engine's home before the engine starts.
  std::function<void(const std::filesystem::path&)> prepare = {};
  RootParts parts = {};
};

// An end-to-end host's start: a network namespace of its own, a temporary HOME, the real
// engine `exe` on `E2eStart::desk`, the main window's root served by HttpShell with the engine's
// state mirrored, the device open and the strips added. `status` says how that went.
class E2eDesk {
 public:
  E2eDesk(std::string exe, E2eStart start) {
    using namespace std::chrono_literals;
    if (!own_network()) {
      status_ = 77;
      return;
    }
    home_.emplace("cv-" + start.name);
    if (!home_->ok()) {
      status_ = 1;
      return;
    }
    engine_.emplace(start.name);
    std::vector<std::string> env{"CV_RT=off"};
    if (const auto& d = start.desk) {
      const auto setup = engine_->home() / "audio.ron";
      std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: "
                           << d->inputs << ", outputs: " << d->outputs << ", frames: " << d->frames
                           << ", source: Sine(hz: 1000, amplitude: " << std::setprecision(10)
                           << d->amplitude << "))])";
      env.insert(env.begin(), "CV_VIRTUAL_AUDIO=" + setup.string());
    }
    if (start.prepare) start.prepare(engine_->home());
    root_.emplace(*engine_, exe, std::move(env), std::move(start.parts));
    if (!root_->mirrored(30s)) {
      status_ = fail("no state mirrored");
      return;
    }
    if (start.desk) {
      send(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}});
      if (!loop().run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s)) {
        status_ = fail("the virtual device did not open");
        return;
      }
    }
    if (start.strips == 0) return;
    for (std::uint8_t slot = 0; slot < start.strips; ++slot)
      send(proto::cmd::AddStripAt{proto::Width::Mono, 0, slot});
    if (!loop().run_until([&] { return state().strips.size() == std::size_t{start.strips}; }, 10s))
      status_ = fail("no strips");
  }

  // None once all is started; otherwise what the host exits with: 77 (skipped) without a
  // network namespace of its own, 1 when a step failed, said with the engine's log.
  std::optional<int> status() const { return status_; }

  connection::testing::RealLoop& loop() { return root_->loop; }
  const connection::Engine& link() const { return root_->link(); }
  const proto::MixerState& state() const { return root_->state(); }
  bool send(proto::Command c) const { return link().send_with(std::move(c), false); }
  std::string url() const { return root_->url(); }
  const engine::test::EngineProcess& engine() const { return *engine_; }

  // 1, after saying `what` went wrong and showing the engine's log.
  int fail(const std::string& what) const { return testing::fail(what, *engine_); }

  // While the loop turns, `file` holds `text()` as of the last 20 ms, replaced whole (written
  // beside it and renamed) when it changes.
  void write_on_change(std::filesystem::path file, std::function<std::string()> text) {
    auto& w = *watches_.emplace_back(
        std::make_unique<Watch>(Watch{std::move(file), std::move(text), {}}));
    loop().post([this, &w] { look(w); });
  }

  // The browser script `args` (the program first) run while the loop turns, `input` its
  // standard input (-1: this one's); its status, or none when it did not start or finish.
  std::optional<int> run_script(std::vector<std::string> args, int input = -1,
                                std::chrono::seconds limit = std::chrono::seconds(170)) {
    return testing::run_script(loop(), std::move(args), input, limit);
  }
  // What the host exits with after the script's `code`: its status, the engine's log shown
  // when it failed.
  int ended(std::optional<int> code) const {
    if (code && *code != 0 && *code != 77) std::cout << engine_->log() << std::endl;
    return code.value_or(1);
  }
  int run(std::vector<std::string> args, int input = -1) {
    return ended(run_script(std::move(args), input));
  }

 private:
  struct Watch {
    std::filesystem::path file;
    std::function<std::string()> text;
    std::optional<std::string> last;
  };
  void look(Watch& w) {
    if (auto now = w.text(); now != w.last) {
      const std::filesystem::path part = w.file.string() + ".part";
      std::ofstream(part) << now;
      std::filesystem::rename(part, w.file);
      w.last = std::move(now);
    }
    loop().post_after(std::chrono::milliseconds(20), [this, &w] { look(w); });
  }

  std::optional<int> status_;
  std::optional<TempHome> home_;
  std::optional<engine::test::EngineProcess> engine_;
  std::optional<EngineRoot> root_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

}  // namespace ui::main_window::testing
