// Network MIDI, in a network namespace of its own (loopback only; needs root): a 3-byte
// message from Session::send to a unit's socket, and a unit's datagram to on_midi, as p50
// and p99 latencies beside a raw UDP send and receive of the same bytes in the same run
// (their ratio); and the walk of a full 4095-byte command list.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "rtpmidi/src/packets.hpp"
#include "rtpmidi/src/session.hpp"

namespace {

using namespace std::chrono_literals;
using rtpmidi::testing::FakeUnit;

constexpr std::uint16_t kPort = 15004;

// on_midi calls, counted for the waiting side.
struct Heard {
  std::mutex m;
  std::condition_variable cv;
  std::size_t n = 0;
  void add() {
    {
      std::lock_guard l(m);
      ++n;
    }
    cv.notify_all();
  }
  void wait_above(std::size_t k) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return n > k; });
  }
  std::size_t count() {
    std::lock_guard l(m);
    return n;
  }
};

// The unit, a connected session to it, and a plain socket pair for the raw reference.
struct Rig {
  std::unique_ptr<FakeUnit> unit;
  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::optional<rtpmidi::Session> session;
  Heard heard;
  int raw_tx = -1, raw_rx = -1;
  sockaddr_in unit_data{}, raw_rx_addr{};
  bool ok = false;

  Rig() {
    if (::unshare(CLONE_NEWNET) != 0 || !platform::ns::testing::loopback_up()) return;
    unit = std::make_unique<FakeUnit>("", "127.0.0.1", kPort);
    if (!unit->ok()) return;
    work.emplace(boost::asio::make_work_guard(ioc));
    thread = std::thread([this] { ioc.run(); });
    rtpmidi::Hooks h;
    h.tick = 5s;
    h.silence = 60s;
    h.bye_first = false;
    h.on_midi = [this](std::span<const std::uint8_t>) { heard.add(); };
    session = rtpmidi::Session::spawn(boost::asio::make_strand(ioc), h,
                                      rtpmidi::target::Connect{"127.0.0.1", kPort, {}});
    for (int i = 0; i < 500 && !session->connected(); ++i) std::this_thread::sleep_for(10ms);
    raw_tx = rtpmidi::testing::socket_in("", 0);
    raw_rx = rtpmidi::testing::socket_in("", 15100);
    unit_data = rtpmidi::testing::ip4("127.0.0.1", kPort + 1);
    raw_rx_addr = rtpmidi::testing::ip4("127.0.0.1", 15100);
    ok = session->connected() && raw_tx >= 0 && raw_rx >= 0;
  }
  ~Rig() {
    if (session) session->stop().cancel();
    work.reset();
    if (thread.joinable()) thread.join();
    for (int fd : {raw_tx, raw_rx})
      if (fd >= 0) ::close(fd);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& raw) {
  state.counters["p50_us"] = percentile(ours, 0.5);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["raw_p50_us"] = percentile(raw, 0.5);
  state.counters["raw_p99_us"] = percentile(raw, 0.99);
  state.counters["p50_ratio"] = percentile(ours, 0.5) / std::max(percentile(raw, 0.5), 1e-9);
}

double us_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Session::send to the unit's socket, beside a plain sendto of the same bytes to the same
// socket, one after the other in every iteration.
void BM_SendToUnit(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no private network namespace (needs root)");
  const rtpmidi::Bytes msg = {0x90, 0x3C, 0x7F};
  std::vector<double> ours, raw;
  for (auto _ : state) {
    std::size_t n = r.unit->got().size();
    auto t0 = std::chrono::steady_clock::now();
    r.session->send(msg);
    r.unit->wait([n](const auto& g) { return g.size() > n; });
    ours.push_back(us_since(t0));
    ++n;
    t0 = std::chrono::steady_clock::now();
    (void)::sendto(r.raw_tx, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&r.unit_data),
                   sizeof r.unit_data);
    r.unit->wait([n](const auto& g) { return g.size() > n; });
    raw.push_back(us_since(t0));
  }
  report(state, ours, raw);
}
BENCHMARK(BM_SendToUnit)->Iterations(2000)->UseRealTime();

// A unit's data packet to on_midi, beside the same datagram sent by the unit's process to a
// plain socket that a thread waits on.
void BM_UnitToOnMidi(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) return state.SkipWithError("no private network namespace (needs root)");
  std::vector<double> ours, raw;
  const rtpmidi::Bytes packet = {0x80, 0x61, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0x03, 0x90, 0x3C, 0x7F};
  std::vector<std::uint8_t> buf(64);
  for (auto _ : state) {
    const std::size_t n = r.heard.count();
    auto t0 = std::chrono::steady_clock::now();
    r.unit->inject({0x90, 0x3C, 0x7F});
    r.heard.wait_above(n);
    ours.push_back(us_since(t0));
    t0 = std::chrono::steady_clock::now();
    r.unit->send_data(packet, r.raw_rx_addr);
    (void)::recv(r.raw_rx, buf.data(), buf.size(), 0);
    raw.push_back(us_since(t0));
  }
  report(state, ours, raw);
}
BENCHMARK(BM_UnitToOnMidi)->Iterations(2000)->UseRealTime();

// The walk of the largest list: 1023 note messages and two clock bytes, 4095 bytes with their
// delta times.
void BM_Deliver4095(benchmark::State& state) {
  rtpmidi::Bytes raw;
  for (int i = 0; raw.size() < 3 * 1023; ++i)
    raw.insert(raw.end(), {0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40});
  raw.insert(raw.end(), {0xF8, 0xF8});
  const rtpmidi::Bytes list = rtpmidi::build_list(raw);
  rtpmidi::Counters c;
  const rtpmidi::Bytes packet = rtpmidi::rtp(c, list, 0);
  std::size_t messages = 0;
  const rtpmidi::MidiFn count = [&](std::span<const std::uint8_t>) { ++messages; };
  for (auto _ : state) {
    rtpmidi::deliver(c, count, packet);
    benchmark::DoNotOptimize(messages);
  }
  state.counters["list_bytes"] = static_cast<double>(list.size());
  state.counters["messages_per_walk"] =
      static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Deliver4095)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
