// Settings › Performance end to end: the real engine in B of a private bridged network, an
// AES67 endpoint as its follower with a 1 ms stream in from GStreamer in A and one out (about
// 1 000 packets a second each way), ptp4l as grandmaster in A; this test process then enters B,
// serves the main window's root on that engine through HttpShell and runs Chromium (a node
// script) on it. Every performance record the root's link receives is written to a file, with
// the clock device's rate and block as the mirror holds them and the core a thread of this
// test keeps busy; the script opens the page through the top bar and the settings tabs and
// checks what the page shows against those records and the machine.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include "platform/rt/testing/stall_probe.hpp"
#include "src/engine/net/serial/testing/aes67.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"

namespace engine::net::test {
namespace {

// A thread that keeps one core of this process's own busy until it is destroyed: the page's
// figure for that core is then near 100 % whatever else the machine does.
class BusyCore {
 public:
  BusyCore() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int c = CPU_SETSIZE - 1; c >= 0; --c)
      if (CPU_ISSET(c, &mine)) {
        cpu_ = c;
        break;
      }
    if (cpu_ < 0) return;
    thread_ = std::thread([this] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu_, &one);
      ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
  }
  ~BusyCore() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int cpu() const { return cpu_; }

 private:
  int cpu_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Aes67IntoEngine, ThePerformancePageShowsTheEnginesCoresRatesAndRecords) {
  proto::AoipConfig c = endpoint({{proto::Ipv4::of(239, 69, 0, 1), 5004, 1, {}, {}}});
  c.transmits = {proto::AoipTx{"Back", proto::Ipv4::of(239, 69, 1, 1), 5004, 1}};
  ASSERT_TRUE(route(*engine_, {"bench:desk", "Desk"}, std::move(c),
                    {{R"({"device":"aoip:2","channel":0,"width":"Mono"})",
                      R"({"device":"bench:desk","channel":0,"width":"Mono"})"}}))
      << engine_->log();
  send("239.69.0.1", 1000, 1, 1000, 120);

  // The engine's own report reaches its nominal rates both ways first (about 1.6 Mbit/s: 202
  // bytes on the wire a packet) as a watching client gets it; a starved run is skipped.
  {
    rt::testing::StallProbe probe;
    constexpr double kMbps = 202 * 8 * 1000 / 1e6;
    const auto near = [&](float mbps) { return mbps > 0.9 * kMbps && mbps < 1.2 * kMbps; };
    std::optional<proto::NetTiming> row;
    const bool seen = eventually(30s, [&] {
      const auto p = perf();
      if (!p) return false;
      for (const auto& r : p->net)
        if (r.id == "aoip:2") row = r;
      return row && near(row->rx_mbps) && near(row->tx_mbps);
    });
    const std::uint64_t late_us = probe.stop();
    const std::string rates = row ? "rx " + std::to_string(row->rx_mbps) + " tx " +
                                        std::to_string(row->tx_mbps) + " Mbit/s"
                                  : std::string("no row");
    if (!seen && late_us >= kRingStallBoundUs)
      GTEST_SKIP() << rt::testing::not_in_time(late_us, kRingStallBoundUs, rates);
    ASSERT_TRUE(seen) << rates << "\n" << engine_->log() << sender_logs();
  }

  // From here on this thread, the threads it starts and the script live in B, beside the
  // engine; the root's link finds the engine listening and starts none.
  ASSERT_TRUE(platform::ns::testing::enter(hub_->ns('b')));
  ui::main_window::testing::TempHome home("cv-performance-e2e");
  ASSERT_TRUE(home.ok());
  BusyCore busy;
  ASSERT_GE(busy.cpu(), 0);
  engine::test::EngineProcess unused("performance-e2e");
  ui::main_window::testing::EngineRoot host(unused, CV_EXE, {});
  ASSERT_TRUE(host.mirrored(30s)) << engine_->log();
  auto& loop = host.loop;

  const fs::path file = fs::path(std::getenv("HOME")) / "perf-records.json";
  std::deque<std::string> records;
  std::optional<proto::PerfMeter> last;
  std::function<void()> watch = [&] {
    const auto& now = host.link().perf.peek();
    if (now && now != last) {
      last = now;
      records.push_back(serde::to_json(*now));
      if (records.size() > 30) records.pop_front();
      const auto* open = proto::open_of(host.state().device_state);
      std::string out = "{\"busy_core\":" + std::to_string(busy.cpu()) +
                        ",\"rate\":" + std::to_string(open ? open->rate : 0) +
                        ",\"block\":" + std::to_string(open ? open->block : 0) + ",\"records\":[";
      for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
      const fs::path part = file.string() + ".part";
      std::ofstream(part) << out << "]}";
      fs::rename(part, file);
    }
    loop.post_after(20ms, watch);
  };
  loop.post(watch);

  const auto code = ui::main_window::testing::run_script(
      loop, {CV_NODE_EXE, CV_PERF_SCRIPT, host.url(), file.string(), CV_SHOTS}, -1, 170s);
  ASSERT_TRUE(code) << engine_->log();
  if (*code == 77) GTEST_SKIP() << "no Chromium or playwright";
  EXPECT_EQ(*code, 0) << engine_->log();
}

}  // namespace
}  // namespace engine::net::test
