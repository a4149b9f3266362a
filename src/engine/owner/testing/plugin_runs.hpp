#pragma once
// Plug-in runs with real hosts in the owner, with the audio compared: the card owner's card
// plays a sine into every strip, each strip goes to an output of its own, and every device
// cycle waits for the hosts to finish the chunk it ended (lockstep), so what the strips play
// depends on the frames alone, never on how fast the hosts are.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/sandbox/testing/real_hosts.hpp"
#include "src/proto/wire/command.hpp"
#include "src/shm/segment.hpp"

namespace engine::test {

using sandbox::testing::BundleHome;
using sandbox::testing::host_of;

// The pool's clock: the owner's plus a shift the test adds, so crash windows can pass without
// the device playing meanwhile.
class ShiftedClock final : public rt::Clock {
 public:
  std::uint64_t now_ns() const override {
    return (base ? base->now_ns() : 0) + shift.load(std::memory_order_relaxed);
  }
  const rt::Clock* base = nullptr;
  std::atomic<std::uint64_t> shift{0};
};

inline bool bypassed_for(const proto::Health* h, bool crashed) {
  const auto* b = h ? std::get_if<proto::health::Bypassed>(h) : nullptr;
  if (!b) return false;
  return crashed ? std::holds_alternative<proto::fault::Crashed>(b->fault)
                 : std::holds_alternative<proto::fault::Refused>(b->fault);
}

// How many frames late `out` plays the card's sine (997 Hz, from frame 0) at `level` over 512
// frames from `from`; none when it is not that sine at that level.
inline std::optional<std::uint64_t> sine_delay(const std::vector<float>& out, std::uint64_t from,
                                               double level = 0.5) {
  if (out.size() < from + 512) return std::nullopt;
  for (std::uint64_t d = 0; d < 4096 && d <= from; ++d) {
    bool fits = true;
    for (std::uint64_t i = from; i < from + 512 && fits; ++i) {
      const double want =
          level * std::sin(2 * 3.141592653589793 * 997.0 * static_cast<double>(i - d) / 48000.0);
      fits = std::abs(out[i] - want) < 1e-5;
    }
    if (fits) return d;
  }
  return std::nullopt;
}

// Whether process `pid` still runs (not ended, not a zombie); false for 0.
inline bool alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// The card plays as in the engine: hosts answer on their own time and the owner's 500 ms tick
// runs when due (a host that lives but stopped processing is seen by the tick alone, never by
// an exit), until `done` holds; the notices go to `told`.
template <class Done>
bool play_ticking(CardOwner& rig, std::vector<std::string>& told, Done done,
                  std::chrono::seconds within = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    rig.cycles(5 * kMs);
    rig.poll();
    for (int i = 0; i < 4 && rig.owner().turn(kTick) == Owner::Turned::Worked; ++i) {
    }
    for (auto& n : rig.notices()) told.push_back(std::move(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// `hang` runs an insert that hangs in its processing while its host lives and answers pings,
// alone on its host; `other` plays on another. The tick gives the hung host up once chunks went
// unanswered for 2 s, the fresh chain hangs again and the strip is bypassed until re-enabled;
// no hung host is left, and `other` keeps its host. `name` is the hung strip's.
inline void expect_hang_given_up(CardOwner& rig, proto::StripId hang, proto::StripId other,
                                 const std::string& name) {
  std::vector<std::string> told;
  const auto count = [&](const std::string& part) {
    return std::count_if(told.begin(), told.end(),
                         [&](const std::string& n) { return n.find(part) != std::string::npos; });
  };
  const auto other_host = host_of(rig.pool(), other);
  ASSERT_NE(other_host, 0u);
  std::set<std::uint32_t> hung;
  ASSERT_TRUE(play_ticking(rig, told, [&] {
    if (const auto h = host_of(rig.pool(), hang)) hung.insert(h);
    return bypassed_for(rig.health(hang), true);
  })) << ::testing::PrintToString(told);
  EXPECT_EQ(count(name + ": the insert crashed (stopped processing for 2 s): muted while it "
                         "restarts"),
            1)
      << ::testing::PrintToString(told);
  EXPECT_EQ(count(name + ": the insert crashed twice within a minute: muted until re-enabled"), 1)
      << ::testing::PrintToString(told);
  EXPECT_EQ(count("the insert crashed"), 2) << ::testing::PrintToString(told);
  EXPECT_EQ(host_of(rig.pool(), hang), 0u);
  EXPECT_EQ(hung.size(), 2u);  // the first host and the fresh one of its own
  for (const auto pid : hung) {
    const auto ended = [pid] { return !alive(static_cast<pid_t>(pid)); };
    EXPECT_TRUE(play_ticking(rig, told, ended, 10s)) << pid;
  }
  EXPECT_EQ(host_of(rig.pool(), other), other_host);
}

// The rig with real hosts, a sine on the card's inputs, one output per strip, and lockstep.
class HostRun {
 public:
  static constexpr std::uint32_t kFrames = 32, kRate = 48000;  // the console's block
  static constexpr std::uint16_t kOutputs = 4;
  static constexpr double kLevel = 0.5;

  // With `dir`, the real session file service keeps its files there; `ports` sets further
  // ports of the owner.
  explicit HostRun(std::optional<std::filesystem::path> dir = std::nullopt,
                   std::function<void(Ports&)> ports = {})
      : rig_({.card =
                  [](audio_io::VirtualDeviceDesc& d) {
                    d.outputs = kOutputs;
                    d.frames = kFrames;
                    d.source = audio_io::source::Sine{997, kLevel};
                    d.sink = audio_io::sink::Capture{kFrames};
                  },
              .files = std::move(dir),
              .pool = true,
              .real =
                  [this](sandbox::PoolConfig& c) {
                    c.launcher = sandbox::HostLauncher{CV_EXE, {}};
                    c.sweep_stale = false;
                    clock_.base = c.clock;
                    c.clock = &clock_;
                  },
              .ports = std::move(ports)}) {
    // As in the engine: a host that went away must not end the process through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    rig_.open();
    out_.resize(kOutputs);
  }
  ~HostRun() {
    if (rig_.owner().pool()) rig_.command(proto::cmd::Shutdown{});
  }

  CardOwner& rig() { return rig_; }
  const sandbox::Pool& pool() { return rig_.pool(); }
  ShiftedClock& pool_clock() { return clock_; }

  void command(const std::string& json) {
    auto c = proto::read_command(json);
    ASSERT_TRUE(c) << json;
    rig_.command(std::move(*c));
  }
  // A mono strip named `name` fed from input 1, its post-fader send alone on output `out`
  // (counted from 0), fader at 0 dB, with these inserts; its id.
  proto::StripId strip(const std::string& name, std::uint16_t out, proto::Inserts inserts) {
    rig_.command(proto::cmd::AddStrip{proto::Width::Mono});
    proto::Strip s = rig_.state().strips.back();
    const std::string id = std::to_string(s.id.value);
    command(R"({"Connect":{"from":{"Hw":{"device":"virtual:card","channel":0,"width":"Mono"}},)"
            R"("to":{"Strip":)" +
            id + "}}}");
    command(R"({"Connect":{"from":{"Strip":{"id":)" + id +
            R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"virtual:card",)"
            R"("channel":)" +
            std::to_string(out) + R"(,"width":"Mono"}}}})");
    command(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})");
    set_inserts(s.id, std::move(inserts), name);
    return s.id;
  }
  void set_inserts(proto::StripId id, proto::Inserts inserts,
                   std::optional<std::string> name = std::nullopt) {
    const proto::Strip* at = proto::find_strip(rig_.state().strips, id);
    ASSERT_TRUE(at);
    proto::Strip s = *at;
    if (name) s.name = *name;
    s.inserts = std::move(inserts);
    rig_.command(proto::cmd::SetStrip{s});
  }

  // One device cycle in lockstep: every member whose host had its segment open gets its chunk
  // done before the next cycle, or is counted as missed (its host is gone) and not waited for
  // again. Then the control tasks, the requests they posted and any due tick run, except in
  // the cycles `deaf_after_miss` keeps from the owner.
  void step() {
    const std::size_t missed_before = missed_.size();
    struct Probe {
      std::uint64_t member;
      std::shared_ptr<sandbox::SandboxRt> rt;
      std::uint64_t count;
      pid_t pid;
    };
    std::vector<Probe> probes;
    const auto probe = [&](const sandbox::Sandbox& sb) {
      const auto& rt = sb.rt;
      if (!rt || !rt->segment || lost_.contains(sb.member)) return;
      if (shm::at(rt->segment->ready).load(std::memory_order_acquire) == 0) return;
      const auto p = pool().processes().find(sb.process);
      const pid_t pid =
          p != pool().processes().end() && p->second.child ? p->second.child->pid() : 0;
      probes.push_back({sb.member, rt, rt->count.load(std::memory_order_relaxed), pid});
    };
    for (const auto& [strip, sb] : pool().sandboxes()) probe(sb);
    for (const auto& sb : pool().retired()) probe(sb);
    if (!rig_.cycle()) return;
    for (const auto& p : probes) {
      const std::uint64_t c = p.rt->count.load(std::memory_order_relaxed);
      const std::uint32_t d = std::max<std::uint32_t>(p.rt->gather, 1);
      if (c == p.count || c % d != 0) continue;
      const std::uint64_t q = c / d - 1;
      const auto want =
          static_cast<std::uint32_t>((std::uint64_t{d} * (q + 1)) % shm::seq_modulus(d));
      auto& done = p.rt->segment->done[q % 2];
      // A busy machine may keep a live host a while; a dead one is given up at once.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto look = std::chrono::steady_clock::now();
      bool dead = false;
      while (shm::at(done).load(std::memory_order_acquire) != want) {
        if (std::chrono::steady_clock::now() > look) {
          look += std::chrono::milliseconds(20);
          dead = !alive(p.pid);
        }
        if (dead || std::chrono::steady_clock::now() > give_up) {
          lost_.insert(p.member);
          missed_.emplace_back(cycles_, p.member);
          break;
        }
        std::this_thread::yield();
      }
    }
    const auto frames = rig_.card().captured();
    for (std::size_t i = 0; i + kOutputs <= frames.size(); i += kOutputs)
      for (std::uint16_t c = 0; c < kOutputs; ++c)
        out_[c].push_back(static_cast<float>(frames[i + c]));
    ++cycles_;
    if (missed_.size() > missed_before && deaf_after_miss_ > 0) deaf_ = deaf_after_miss_;
    if (deaf_ > 0) {
      --deaf_;
      return;
    }
    rig_.poll();
    for (int i = 0; i < 4 && rig_.owner().turn(kTick) == Owner::Turned::Worked; ++i) {
    }
    for (auto& n : rig_.notices()) told_.push_back(std::move(n));
  }
  void play(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) step();
  }
  // Cycles until `done` holds, giving the hosts wall time between cycles.
  template <class Done>
  bool play_until(Done done, std::chrono::seconds within = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Until the pool has nothing to tell for a while: no request, no control task ready.
  void settle_io(std::chrono::milliseconds wall) {
    const auto until = std::chrono::steady_clock::now() + wall;
    while (std::chrono::steady_clock::now() < until) {
      rig_.poll();
      for (auto& n : rig_.notices()) told_.push_back(std::move(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // From the cycle a host first misses a chunk, the owner hears nothing of the hosts for `n`
  // cycles: what the strips play then is the audio side's own doing.
  void deaf_after_miss(std::uint64_t n) { deaf_after_miss_ = n; }
  std::uint64_t cycles() const { return cycles_; }
  const std::vector<float>& out(std::uint16_t channel) const { return out_[channel]; }
  // The largest magnitude of an output over the last `n` cycles.
  float peak(std::uint16_t channel, std::uint64_t n) const {
    const auto& o = out_[channel];
    const std::size_t from = o.size() > n * kFrames ? o.size() - n * kFrames : 0;
    float p = 0;
    for (std::size_t i = from; i < o.size(); ++i) p = std::max(p, std::abs(o[i]));
    return p;
  }
  // (cycle, member) for each member whose host never finished a chunk.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& missed() const { return missed_; }
  const std::vector<std::string>& told() const { return told_; }
  std::size_t told_count(const std::string& part) const {
    return std::count_if(told_.begin(), told_.end(),
                         [&](const std::string& n) { return n.find(part) != std::string::npos; });
  }
  const proto::Health* health(proto::StripId id) { return rig_.health(id); }
  bool running(proto::StripId id) {
    const auto* h = health(id);
    return h && std::holds_alternative<proto::health::Running>(*h);
  }

 private:
  ShiftedClock clock_;  // before the rig: the rig's owner makes the pool with it
  CardOwner rig_;
  std::vector<std::vector<float>> out_;
  std::uint64_t cycles_ = 0;
  std::uint64_t deaf_after_miss_ = 0, deaf_ = 0;
  std::set<std::uint64_t> lost_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missed_;
  std::vector<std::string> told_;
};

}  // namespace engine::test
