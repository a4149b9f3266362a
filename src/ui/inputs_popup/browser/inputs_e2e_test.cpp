// The inputs popup end to end: in a network namespace of its own with a temporary HOME, the
// real engine with a network endpoint (its clock device, so open), an alias over its first
// four inputs and a writable link to a console fake in a second namespace on a veth pair; the
// main window's root served by HttpShell, and Chromium (a node script this program starts
// inside the namespace) on the popup. The script reads the console's inputs from its standard
// input: a line "desk <input> <gain> <48V on|off>" for every input at the start and on every
// change.
// Usage: ui_inputs_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "src/engine/preamp/testing/desk.hpp"
#include "src/engine/preamp/testing/desk_net.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;
using engine::preamp::testing::Desk;
using main_window::testing::fail;

constexpr int kInputs = 4;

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
  if (!main_window::testing::own_network()) return 77;
  main_window::testing::TempHome home("cv-inputs-e2e");
  if (!home.ok()) return 1;
  // A script that ended early must not end this program through its closed input.
  ::signal(SIGPIPE, SIG_IGN);

  engine::test::EngineProcess engine("inputs-e2e");
  ::platform::ns::testing::HeldNamespace lan;
  if (!::platform::ns::testing::veth(lan, "cvr0", "cvr1", "10.78.31.1/24", "10.78.31.2/24"))
    return fail("no network for the console", engine);
  Desk desk("S1", "10.78.31.2", 2222, lan.path(), kInputs);
  if (!desk.bound()) return fail("the console fake could not listen", engine);

  main_window::testing::EngineRoot host(engine, exe, {"CV_RT=off"});
  auto& loop = host.loop;
  const auto state = [&]() -> const proto::MixerState& { return host.state(); };
  if (!host.mirrored(30s)) return fail("no state mirrored", engine);
  // Each judged on the state the ones before it leave.
  auto linking = engine::preamp::testing::link_commands(proto::Ipv4::of(10, 78, 31, 1),
                                                        proto::Ipv4::of(10, 78, 31, 2), kInputs);
  const auto last_link = linking.back();
  linking.pop_back();
  if (!host.link().send_after(std::move(linking), last_link))
    return fail("the link refused", engine);
  if (!loop.run_until([&] { return !state().preamp_links.empty(); }, 10s))
    return fail("no link", engine);
  // The popup lists an endpoint's inputs only while its device is open: it is the clock.
  host.link().send_with(proto::cmd::SelectDevice{state().endpoints.front().device()}, false);
  if (!loop.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s))
    return fail("the endpoint did not open", engine);
  const auto online = [&] {
    int n = 0;
    for (const auto& p : state().preamps) n += p.online && p.amp ? 1 : 0;
    return n == kInputs;
  };
  if (!loop.run_until(online, 20s)) {
    std::string seen;
    for (const auto& p : state().preamps)
      seen += fmt::format(" [{}:{} {} {}]", p.port.device, p.port.channel,
                          p.online ? "online" : "offline", p.source);
    return fail("the console's preamps are not all shown:" + seen, engine);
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
  const auto code = main_window::testing::run_script(loop, {argv[2], argv[3], host.url(), argv[4]},
                                                     to_node[0], 170s);
  ::close(to_node[0]);
  done = true;
  reporter.join();
  ::close(to_node[1]);
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
