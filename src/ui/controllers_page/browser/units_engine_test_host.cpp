// The main window's root served by HttpShell against the real engine (argv[1]), for the
// Controllers tab's end to end in Chromium. The page's server listens on loopback here; then
// this process, the engine it starts and the units' thread enter the console's namespace of
// a private bridged network, fake units at 198.18.0.2 and .3 in namespaces of their own, with
// a temporary HOME. Prints "URL <address>", "connected" once the link is up; commands:
// "strips" adds Kick on slot 1 and Bass on slot 9 ("strips <kick> <bass>"), "mute" presses
// MUTE on the first unit's fader 1 once it is past its coming up ("muted <id>" once the engine
// says so). SIGTERM reaches the loop as in the desktop role: the units say goodbye, then
// "byes <first> <second>" once both fakes heard theirs, and the run ends.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "src/ui/controller/driver.hpp"
#include "src/ui/controller/units_testing.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/main_window/testing/spawn_engine.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;
using rtpmidi::testing::Bytes;
using rtpmidi::testing::FakeUnit;
using shell::testing::say;

// Runs `then` on the loop once `cond` holds, looking every 20 ms.
void when(connection::testing::RealLoop& loop, std::function<bool()> cond,
          std::function<void()> then) {
  if (cond()) {
    then();
    return;
  }
  loop.post_after(20ms, [&loop, cond = std::move(cond), then = std::move(then)]() mutable {
    when(loop, std::move(cond), std::move(then));
  });
}

std::size_t byes(FakeUnit& u) {
  const auto got = u.got();
  return std::count_if(got.begin(), got.end(), [](const auto& d) { return d.is("BY"); });
}

// The meter-mode greetings a unit has had (its third comes 1 s after it is up).
std::size_t greetings(FakeUnit& u) {
  const Bytes meter_mode = {0xF0, 0x00, 0x00, 0x66, controller::xtouch_ext::DEVICE,
                            0x20, 0x00, 0x07, 0xF7};
  std::size_t n = 0;
  for (const auto& d : u.got())
    if (d.port == 'd' && d.midi() == meter_mode) ++n;
  return n;
}

// SIGTERM, taken by a thread of its own, runs `on_stop` there. The thread is woken and joined
// when the object goes, so what `on_stop` posts never reaches a loop that is already gone.
class StopSignal {
 public:
  StopSignal(const sigset_t& set, std::function<void()> on_stop)
      : thread_([this, set, on_stop = std::move(on_stop)] {
          int sig = 0;
          if (sigwait(&set, &sig) == 0 && !closing_) on_stop();
        }) {}
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal() {
    closing_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string exe = argv[1];
  // SIGTERM is taken by one thread of its own and handed to the loop.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  shell::testing::TempHome home("cv-units-engine-home");
  if (!home.ok()) return 1;
  auto hub = ::platform::ns::testing::Hub::make("abc");
  if (!hub) {
    std::cerr << "needs network namespaces (root)\n";
    return 77;
  }
  const auto units = controller::testing::two_units();
  FakeUnit first(hub->ns('b'), units[0].host), second(hub->ns('c'), units[1].host);
  if (!first.ok() || !second.ok()) return 1;

  shell::testing::BrowserHost host;
  if (!host.serve(main_window::head())) return 1;
  if (!rtpmidi::testing::enter(hub->ns('a'))) return 1;

  const std::string home_dir = std::getenv("HOME");
  pid_t engine = -1;
  std::optional<main_window::RootValues> values;
  connection::LinkOptions link;
  link.own_mtime = api::client::mtime_of(exe);
  link.spawn = [&] {
    if (engine > 0 && ::waitpid(engine, nullptr, WNOHANG) == engine) engine = -1;
    if (engine <= 0) engine = main_window::engine_testing::spawn_engine(exe, home_dir);
  };
  main_window::testing::RootParts parts;
  parts.provide = [&](vdom::Root& r) {
    r.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  };
  main_window::testing::mount_root(host.loop, host.root, host.shell->sink(), std::move(link),
                                   std::move(parts));

  std::atomic<bool> ended{false};
  const StopSignal stop(term, [&] {
    host.loop.post([&] {
      controller::xtouch_ext::bye_all();
      when(
          host.loop, [&] { return byes(first) > 0 && byes(second) > 0; },
          [&] {
            say(fmt::format("byes {} {}", byes(first), byes(second)));
            ended = true;
          });
    });
  });

  const auto state = [&]() -> const proto::MixerState* {
    return values && values->engine.state.peek() ? &*values->engine.state.peek() : nullptr;
  };
  when(
      host.loop,
      [&] {
        return state() &&
               std::holds_alternative<connection::link::Connected>(values->engine.link.peek());
      },
      [] { say("connected"); });
  const auto on_slot = [&](std::size_t slot) { return state()->layers[0].slots.at(slot); };

  host.run(
      [&](const std::string& line) {
        if (line == "strips") {
          values->engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 0}, true);
          values->engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 8}, true);
          when(
              host.loop, [&] { return state()->strips.size() == 2; },
              [&] {
                for (auto [slot, name] : {std::pair{0, "Kick"}, std::pair{8, "Bass"}}) {
                  auto s = *proto::find_strip(state()->strips, *on_slot(slot));
                  s.name = name;
                  values->engine.send_with(proto::cmd::SetStrip{s}, true);
                }
                when(
                    host.loop,
                    [&] { return proto::find_strip(state()->strips, *on_slot(8))->name == "Bass"; },
                    [&] {
                      say(fmt::format("strips {} {}", on_slot(0)->value, on_slot(8)->value));
                    });
              });
        } else if (line == "mute") {
          when(
              host.loop, [&] { return greetings(first) >= 3; },
              [&] {
                first.inject({0x90, 0x10, 0x7F});
                first.inject({0x90, 0x10, 0x00});
                const auto kick = *on_slot(0);
                when(
                    host.loop, [&, kick] { return proto::find_strip(state()->strips, kick)->mute; },
                    [kick] { say(fmt::format("muted {}", kick.value)); });
              });
        }
      },
      [&] { return ended.load(); });
  values.reset();
  if (engine > 0) {
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
  }
  return 0;
}
