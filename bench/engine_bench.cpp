// The line server on loopback with a stand-in owner that answers every command with one
// delta: the round trip from a client's command line to that client reading the delta, with
// 1, 8 and 32 clients connected (the others read every delta too); the delivery of the
// snapshot of a 256-channel state to a new client; and its delivery to 8 clients that fell
// behind together.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/stand_in.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace {

using namespace engine;
using test::LineClient;
using test::StandIn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Aborts the run rather than measure a broken connection.
std::string must(std::optional<std::string> line) {
  if (!line) std::abort();
  return std::move(*line);
}

void greeted(LineClient& c) {
  must(c.line(10s));
  must(c.line(10s));
}

StandIn::Options answering(proto::MixerState state, int send_buffer = 0) {
  spdlog::set_level(spdlog::level::warn);
  StandIn::Options o;
  o.state = std::move(state);
  o.send_buffer = send_buffer;
  o.answer = [n = 0.0f](const proto::Command&) mutable -> std::optional<proto::Delta> {
    return proto::delta::Tempo{++n};
  };
  return o;
}

// Reads and drops whatever the other clients receive.
class Drain {
 public:
  explicit Drain(std::vector<std::unique_ptr<LineClient>>& clients) : clients_(clients) {
    thread_ = std::thread([this] {
      std::vector<pollfd> fds;
      for (auto& c : clients_) fds.push_back({c->fd(), POLLIN, 0});
      char chunk[1 << 16];
      while (!stop_) {
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (auto& p : fds)
          if (p.revents & POLLIN) (void)!::recv(p.fd, chunk, sizeof chunk, 0);
      }
    });
  }
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<std::unique_ptr<LineClient>>& clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_CommandToDelta(benchmark::State& state) {
  StandIn rig(answering({}));
  LineClient probe(rig.port());
  greeted(probe);
  std::vector<std::unique_ptr<LineClient>> others;
  for (int i = 1; i < state.range(0); ++i) {
    others.push_back(std::make_unique<LineClient>(rig.port()));
    greeted(*others.back());
  }
  Drain drain(others);
  constexpr std::string_view command = "{\"SetTempo\":120.0}\n";
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    probe.send(command);
    must(probe.line(10s));
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  report(state, us);
}
BENCHMARK(BM_CommandToDelta)->Arg(1)->Arg(8)->Arg(32)->UseManualTime();

proto::MixerState channels(std::uint32_t n) {
  proto::MixerState s;
  for (std::uint32_t i = 1; i <= n; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i};
    strip.name = "Channel " + std::to_string(i);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back(proto::StripId{i});
  }
  s.next_id = n + 1;
  return s;
}

void BM_SnapshotDelivery(benchmark::State& state) {
  StandIn rig(answering(channels(static_cast<std::uint32_t>(state.range(0)))));
  std::vector<double> us;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each new client comes after a change, as in a running console.
    rig.on_runtime([&] { rig.changed(); });
    const auto t0 = Clock::now();
    LineClient c(rig.port());
    must(c.line(10s));
    bytes = must(c.line(10s)).size();
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  report(state, us);
}
BENCHMARK(BM_SnapshotDelivery)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reads up to and including the next Snapshot line.
void until_snapshot(LineClient& c) {
  while (!must(c.line(10s)).starts_with("{\"Snapshot\":")) {
  }
}

// Clients that stopped reading while 3000 deltas went out: each finds it lagged when it reads
// again and is sent a fresh snapshot of the 256-channel state, no delta coming between. The
// time runs from the first read to the last of them holding its snapshot; `encodes` counts
// the snapshot lines written per round, `owner_us` the owner's time spent answering.
void BM_LaggingSnapshot(benchmark::State& state) {
  StandIn rig(answering(channels(256), 4096));
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < state.range(0); ++i) {
    clients.push_back(std::make_unique<LineClient>(rig.port(), LineClient::Options{4096}));
    greeted(*clients.back());
  }
  const std::uint64_t encodes0 = rig.snapshot_encodes();
  const double owner0 = rig.subscribe_us();
  const proto::Delta notice = proto::delta::Notice{std::string(256, 'x')};
  std::vector<double> us;
  for (auto _ : state) {
    rig.on_runtime([&] {
      for (int i = 0; i < 3000; ++i)
        rig.broadcast(delta_line(std::make_shared<const proto::Delta>(notice)));
    });
    const auto t0 = Clock::now();
    for (auto& c : clients) until_snapshot(*c);
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["encodes"] = static_cast<double>(rig.snapshot_encodes() - encodes0) / rounds;
  state.counters["owner_us"] = (rig.subscribe_us() - owner0) / rounds;
  report(state, us);
}
BENCHMARK(BM_LaggingSnapshot)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
