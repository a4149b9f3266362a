#pragma once
// What the link process tests share: two network namespaces joined by a veth pair (the engine
// in A, the peer's programs in B), programs started in B with their output in a file, and the
// engine with a link follower whose channels go through mono strips and back.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/process_tree.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::tess::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::ns::testing::output_of;

using engine::test::Reaper;
inline std::string slurp(const fs::path& p) {
  return engine::test::read_text(p);
}

template <class Ok>
bool wait_for(Ok ok, std::chrono::milliseconds within = 15s) {
  return engine::test::wait_for(ok, within);
}

inline bool send(std::string_view line) {
  return engine::test::send_line(line);
}

// The engine in A at 198.18.78.1, the peer's programs in B at .2.
struct TwoNets : platform::ns::testing::TwoNets {
  TwoNets() : platform::ns::testing::TwoNets("cvl", 78) {}
};

// A program running in namespace B beside the test, its standard output in a file; killed and
// reaped with the object.
class InB {
 public:
  InB(const TwoNets& nets, const fs::path& out, std::vector<std::string> args) : out_(out) {
    std::vector<std::string> all = {"/usr/bin/env", "ip", "netns", "exec", nets.b()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~InB() { signal(SIGKILL); }
  InB(const InB&) = delete;
  InB& operator=(const InB&) = delete;

  bool started() const { return pid_ > 0; }
  std::string out() const { return slurp(out_); }
  bool says(std::string_view text, std::chrono::milliseconds within = 15s) const {
    return wait_for([&] { return out().find(text) != std::string::npos; }, within);
  }
  // Sends `sig` and reaps the program.
  void signal(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the program to end by itself; false (and killed) when it has not within `wait`.
  bool finish(std::chrono::milliseconds wait) {
    const bool ended =
        wait_for([&] { return pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, wait);
    if (ended) pid_ = -1;
    signal(SIGKILL);
    return ended;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

// The engine a supervisor runs (its child started with --engine); -1 while there is none.
inline pid_t engine_child(pid_t supervisor) {
  const auto c = engine::test::children_of(supervisor, "--engine");
  return c.size() == 1 ? c[0] : -1;
}

// The value after `key=` in the last line of `text` holding `marker` (and `key`); -1 if none.
inline long long last_value(const std::string& text, std::string_view marker,
                            std::string_view key) {
  long long v = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) == std::string::npos) continue;
    const std::string k = " " + std::string(key) + "=";
    const auto at = line.find(k);
    if (at != std::string::npos) v = std::atoll(line.c_str() + at + k.size());
  }
  return v;
}

// A link of `channels` channels each way: id, name and leeway fields, e.g.
// link(5, "Cues", R"("leeway":4800,"auto":false)").
inline std::string link(int id, const std::string& name, const std::string& leeway,
                        int channels = 2) {
  const std::string ch = std::to_string(channels);
  return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","ins":)" + ch +
         R"(,"outs":)" + ch + "," + leeway + R"(,"period":256,"network":""})";
}

// Adds a mono strip fed by channel `ch` of `device`; its id, or empty.
inline std::string strip_from(const std::string& device, int ch) {
  const auto before = engine::test::snapshot();
  if (!before || !send(R"({"AddStrip":"Mono"})")) return {};
  const auto console = engine::test::snapshot();
  if (!console || console->strips.size() != before->strips.size() + 1) return {};
  const std::string id = std::to_string(console->strips.back().id.value);
  if (!send(R"({"Connect":{"from":{"Hw":{"device":")" + device + R"(","channel":)" +
            std::to_string(ch) + R"(,"width":"Mono"}},"to":{"Strip":)" + id + "}}}"))
    return {};
  return id;
}

// The desk's step socket in `home`: `tess-peer --step` there is the engine's clock.
inline fs::path desk_steps(const fs::path& home) {
  return home / "desk.steps";
}

// The virtual device set-up in `home`: "Desk" with a 1 kHz sine at 0.25 on its two inputs and
// its two outputs written into out.wav there, on its thread clock unless a peer steps it at
// desk_steps; its path.
inline fs::path desk_setup(const fs::path& home) {
  const fs::path setup = home / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", "
                          "inputs: 2, outputs: 2, frames: 256, steps: \""
                       << desk_steps(home).string()
                       << "\", source: Sine(hz: 1000, amplitude: 0.25), "
                          "sink: Wav(path: \""
                       << (home / "out.wav").string() << "\"))])";
  return setup;
}

// The engine's environment: the virtual device set-up and no real-time priority; the spawn
// adds the run's sanitizer options, so a report ends the engine and fails its stop.
inline std::vector<std::string> engine_env(const fs::path& setup) {
  return {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
}

// The sanitizer's reports in `log`, whatever code they name: each is a failure.
inline std::vector<std::string> sanitizer_reports(const std::string& log) {
  std::vector<std::string> out;
  const std::string start = "WARNING: ThreadSanitizer:", end = "SUMMARY: ThreadSanitizer:";
  for (auto at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
    const auto stop = log.find(end, at);
    out.push_back(log.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
  }
  return out;
}

// Starts the engine with a virtual device, link 5 ("Cues", `leeway`, `channels` each way) and
// the two-channel links in `more` as locked followers, and a mono strip per channel: channel c
// of link 5 → strip c → channel c of link 5 at 0 dB. `supervised` starts it as the supervisor
// does (`--engine --supervise`; the engine is its child, and a Reaper should stand by). Empty
// when all went well, else what failed.
inline std::string start_mixer(engine::test::EngineProcess& engine, const std::string& exe,
                               const std::string& leeway,
                               const std::vector<std::pair<int, std::string>>& more = {},
                               int channels = 2, bool supervised = false) {
  if (!engine.spawn(
          exe, engine_env(desk_setup(engine.home())),
          supervised ? std::vector<std::string>{"--supervise"} : std::vector<std::string>{}))
    return "spawn";
  if (!wait_for([&] { return send(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})"); }))
    return "SelectDevice";
  std::string links = link(5, "Cues", leeway, channels);
  std::string followers = R"({"device":{"id":"link:5","name":"Cues"},"clock":"Locked"})";
  for (const auto& [id, name] : more) {
    links += "," + link(id, name, R"("leeway":4800,"auto":true)");
    followers += R"(,{"device":{"id":"link:)" + std::to_string(id) + R"(","name":")" + name +
                 R"("},"clock":"Locked"})";
  }
  if (!send(R"({"SetLinks":[)" + links + "]}")) return "SetLinks";
  if (!send(R"({"SetSecondaries":[)" + followers + "]}")) return "SetSecondaries";
  std::vector<std::string> names = {"Cues"};
  for (const auto& m : more) names.push_back(m.second);
  for (const auto& name : names)
    if (!wait_for([&] {
          return engine.log().find("Tessarine open device=" + name) != std::string::npos;
        }))
      return "open " + name;
  // A leeway of 100 ms needs a larger budget than the default.
  if (!send(R"({"SetBudget":200.0})")) return "SetBudget";
  for (int c = 0; c < channels; ++c) {
    const std::string id = strip_from("link:5", c);
    if (id.empty()) return "strip";
    const std::string ch = std::to_string(c);
    if (!send(R"({"Connect":{"from":{"Strip":{"id":)" + id +
              R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"link:5","channel":)" +
              ch + R"(,"width":"Mono"}}}})"))
      return "Connect out";
    if (!send(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})"))
      return "SetLevels";
  }
  return {};
}

}  // namespace engine::tess::test
