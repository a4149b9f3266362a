// One pass of a network endpoint's control thread with 16 served flows and 16 receive links
// (scripted sockets and records, so only the thread's own work is timed), as a share of the
// 50 ms it waits between passes while links run.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "aoip/src/native.hpp"
#include "bench/ratio_reporter.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/rx_links.hpp"

namespace {

using namespace engine::net;

// Stands in for the network with state in memory: opening succeeds, outgoing data is dropped, and
// `wait` returns at once, so no sleeping enters the measurement.
struct Ports final : CtrlPorts {
  bool open = false;
  std::optional<PortFailure> open_requests() override {
    open = true;
    return std::nullopt;
  }
  std::optional<std::error_code> loopback_error() const override { return std::nullopt; }
  bool requests_open() const override { return open; }
  void close_requests() override { open = false; }
  std::optional<std::string> open_presence() override { return std::nullopt; }
  bool presence_open() const override { return true; }
  void close_presence() override {}
  void send_presence(std::span<const std::uint8_t>) override {}
  void send_heartbeat(std::span<const std::uint8_t>) override {}
  std::array<std::uint8_t, 6> mac() const override { return {}; }
  std::uint32_t netmask() const override { return 0xFFFFFF00; }
  void wait(std::uint64_t) override {}
  std::size_t count() const override { return 3; }
  std::uint16_t port(std::size_t i) const override {
    return i == 0 ? kFlowRequestPort : i == 1 ? kArcRequestPort : kMonitorPort;
  }
  std::vector<Request> inbox;
  // Only port index 0 delivers requests, and from the back of the inbox, so the last one pushed is
  // read first. Once the inbox is empty, later reads find nothing.
  std::optional<Request> recv(std::size_t i) override {
    if (i != 0 || inbox.empty()) return std::nullopt;
    auto r = inbox.back();
    inbox.pop_back();
    return r;
  }
  void reply(std::size_t, std::span<const std::uint8_t>, const Request&) override {}
  // Returns success holding an empty optional: the call does not fail, yet there is no socket to
  // send through.
  tl::expected<std::optional<aoip::sock::Tx>, std::string> open_flow(aoip::native::Endpoint) override {
    return std::optional<aoip::sock::Tx>();
  }
};

// Each `add` reports an error, so no live record comes into being.
struct NoRecords final : Records {
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec&) override {
    return tl::unexpected(aoip::dnssd::Error{aoip::dnssd::ErrKind::Other, "none"});
  }
};

// Hands out a new port number per open without binding anything; sixteen opens from the initial
// value give 14336 to 14351.
struct Sockets final : RxSockets {
  std::uint16_t port = 14336;
  tl::expected<LinkSockets, std::string> open(std::optional<std::pair<std::uint32_t, std::uint16_t>>,
                                              const std::vector<std::uint16_t>&) override {
    LinkSockets s;
    s.port = port++;
    return s;
  }
  void send(const UniqueFd&, std::span<const std::uint8_t>, std::uint32_t, std::uint16_t) override {}
  std::optional<Request> recv(const UniqueFd&) override { return std::nullopt; }
};

// `ctrl` is declared after the ports, records and sockets it works with, so it is destroyed before
// them. Keep that order when adding members.
struct Fixture {
  proto::AoipConfig cfg;
  Ports ports;
  NoRecords records;
  engine::audio::NetCounts counts{0};
  std::shared_ptr<NativeQ> native = std::make_shared<NativeQ>(4, 48);
  Sockets sockets;
  std::unique_ptr<Ctrl> ctrl;
  std::uint64_t now = 1'000'000'000;

  Fixture() {
    cfg.id = 1;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    cfg.native_tx = 64;
    cfg.native_rx = 64;
    for (std::uint16_t k = 0; k < 16; ++k)
      cfg.native_subs.push_back({static_cast<std::uint16_t>(k + 1), "Box" + std::to_string(k), "1"});
    ctrl = std::make_unique<Ctrl>(cfg, CtrlSetup{'b', 4, 2}, ports, records, counts, nullptr,
                                  [](bool, const std::string&) {}, now, native);
    // The fixture keeps a handle on the results object it gives the receiver, and so can supply
    // lookup answers itself without any lookup on a network.
    auto results = std::make_shared<LookResults>();
    ctrl->set_receiver(std::make_unique<Receiver>(
        cfg, native, sockets, std::make_shared<BundleTable>(), results,
        [](const RouteKey&) { return true; }, [](bool, const std::string&) {}, now));
    // 16 served flows, one per receiver address; 16 receive links, one per transmitter.
    for (std::uint32_t k = 0; k < 16; ++k) {
      // Each k gets its own peer, with a last byte from 16 to 31, inside the same /24 as
      // `cfg.iface`.
      const std::uint32_t peer = 0xC6120010 + k;
      const std::uint16_t slots[] = {1, 2, 3, 4};
      ports.inbox.push_back({aoip::native::request(1, "Far", slots, 4, "1", {peer, 7000}), peer, 7000});
      // The key has to match a subscription made above: for k = 3, channel 4 subscribes to channel
      // "1" of "Box3", and the answer is filed under "Box3" and 1.
      results->send({{"Box" + std::to_string(k), 1},
                     std::pair{Via{}, std::optional<TxAt>(TxAt{peer, 4455})}});
    }
    ctrl->pass(now, false, "Bench");
    ctrl->serve(now);
    // Twenty further passes, 1 ms apart on the simulated clock, give the setup work time to finish
    // before anything is timed.
    for (int i = 0; i < 20; ++i) ctrl->pass(now += 1'000'000, false, "Bench");
    // The pacer's side takes what was handed over.
    for (NativeFlow* f = nullptr; native->flows.pop(f);) held.emplace_back(f);
    // The queues carry raw pointers; each one popped is owned by a unique_ptr from here on. Both
    // loops run until their queue is empty, so neither is still full of setup work when timing
    // starts.
    for (RxFlow* r = nullptr; native->rx_new.pop(r);) rx_held.emplace_back(r);
  }
  std::vector<std::unique_ptr<NativeFlow>> held;
  std::vector<std::unique_ptr<RxFlow>> rx_held;
};

// The fixture is static, so flows and clock carry over when the library calls this again, and time
// never runs backwards for the control object. Each iteration advances the clock by 50 ms, the
// wait between passes, without really waiting.
void ControlPass(benchmark::State& state) {
  static Fixture f;
  for (auto _ : state) {
    f.now += 50'000'000;
    f.ctrl->pass(f.now, false, "Bench");
    f.ctrl->serve(f.now);
  }
  state.counters["served"] = static_cast<double>(f.ctrl->served().size());
  // Counted from what the fixture took at setup, so it shows how many links the timed passes
  // started with, not a change during them.
  state.counters["links"] = static_cast<double>(f.rx_held.size());
}
BENCHMARK(ControlPass);

// The control pass as a share of its wait.
void lines(ratios::Figures& f) {
  // The figure is in nanoseconds and 50e6 ns is the 50 ms wait: 5000 ns prints as 5.0 us and
  // 0.0100 %.
  const double ns_ = f.cpu["ControlPass"];
  std::printf("control pass %.1f us = %.4f %% of its 50 ms wait\n", ns_ / 1000, ns_ / 50e6 * 100);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Has to outlive the run, because the library calls the reporter as results come in.
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
