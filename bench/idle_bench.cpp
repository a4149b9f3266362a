// An idle engine: the real executable with two mono strips on a virtual device, no plug-ins, at
// 32 and 64 frames. Its CPU time from /proc over 10 s as a share of one core, with the threads
// that took most. Runs in a network namespace of its own (needs root) with a temporary HOME.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/serde/api.hpp"

namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// utime + stime in clock ticks from a stat line (fields 14 and 15).
long ticks_of(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string f;
  long ut = 0, st = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i) {
    if (i == 14) ut = std::atol(f.c_str());
    if (i == 15) st = std::atol(f.c_str());
  }
  return ut + st;
}

// CPU ticks of each thread of `pid` by "name/tid".
std::map<std::string, long> threads_of(pid_t pid) {
  std::map<std::string, long> out;
  const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
    std::string name = read_text(e.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out[name + "/" + e.path().filename().string()] = ticks_of(read_text(e.path() / "stat"));
  }
  return out;
}

bool measure(const std::string& exe, std::uint32_t frames) {
  engine::test::EngineProcess engine("idle");
  const auto setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: "
                       << frames << ", source: Sine(hz: 1000, amplitude: 0.25))])";
  if (!engine.spawn(exe, {"CV_VIRTUAL_AUDIO=" + setup.string()})) return false;
  if (!engine::test::wait_for([] { return engine::test::snapshot().has_value(); },
                              std::chrono::seconds(20)))
    return false;
  const auto send = [](proto::Command c) { return engine::test::send_line(serde::to_json(c)); };
  if (!send(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}) ||
      !send(proto::cmd::AddStripAt{proto::Width::Mono, 0, 0}) ||
      !send(proto::cmd::AddStripAt{proto::Width::Mono, 0, 1}))
    return false;
  const bool ready = engine::test::wait_for(
      [] {
        const auto s = engine::test::snapshot();
        return s && proto::open_of(s->device_state) != nullptr && s->strips.size() == 2;
      },
      std::chrono::seconds(20));
  if (!ready) return false;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the first plan and its fades
  const auto before = threads_of(engine.pid());
  const long total0 = ticks_of(read_text("/proc/" + std::to_string(engine.pid()) + "/stat"));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const long total1 = ticks_of(read_text("/proc/" + std::to_string(engine.pid()) + "/stat"));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto after = threads_of(engine.pid());
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("idle engine B=%u: %.1f %% of one core over %.1f s\n", frames,
              100.0 * static_cast<double>(total1 - total0) / tick / secs, secs);
  std::vector<std::pair<long, std::string>> busy;
  for (const auto& [name, t] : after)
    if (const auto it = before.find(name); it != before.end() && t > it->second)
      busy.emplace_back(t - it->second, name);
  std::sort(busy.rbegin(), busy.rend());
  for (std::size_t i = 0; i < busy.size() && i < 6; ++i)
    std::printf("  %-24s %.1f %%\n", busy[i].second.c_str(),
                100.0 * static_cast<double>(busy[i].first) / tick / secs);
  return engine.stop();
}

}  // namespace

// An argument names another executable to measure (an earlier build, for a before and after).
int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : CV_EXE;
  if (!platform::ns::testing::private_net()) {
    std::printf("idle engine: not measured (a network namespace needs root)\n");
    return 0;
  }
  int rc = 0;
  for (const std::uint32_t frames : {32u, 64u})
    if (!measure(exe, frames)) {
      std::printf("idle engine B=%u: the engine did not come up with its device and strips\n",
                  frames);
      rc = 1;
    }
  return rc;
}
