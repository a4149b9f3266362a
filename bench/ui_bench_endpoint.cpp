// A network endpoint's pane with 8 received and 8 sent streams on a 256-strip console:
// rendered from scratch, and again for one net-rates tick (µs, patch ops: only the figure
// spans change); its view memo per fader delta beside applying that delta (a ratio near 1
// shows the memo keeps the pane from rendering).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ui_bench_fader.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/settings_screen/endpoint_pane.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

// Strip ids start at 0 here, so 256 strips end at 255 and next_id is 256.
proto::MixerState endpoint_console() {
  proto::MixerState s;
  for (std::uint32_t i = 0; i < 256; ++i) {
    proto::Strip strip;
    strip.id = {i};
    strip.name = "Channel " + std::to_string(i + 1);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i});
  }
  s.next_id = 256;
  proto::AoipConfig e;
  e.id = 1;
  e.name = "Stage";
  e.iface = proto::Ipv4::of(192, 168, 1, 20);
  for (std::uint8_t i = 0; i < 8; ++i) {
    e.receives.push_back(proto::AoipRx{proto::Ipv4::of(239, 69, 0, i), 5004, 8, "In " + std::to_string(i), {}});
    e.transmits.push_back(proto::AoipTx{"Out " + std::to_string(i), proto::Ipv4::of(239, 69, 1, i), 5004, 8});
    proto::NetStream n;
    n.name = "Box " + std::to_string(i);
    n.origin = proto::Ipv4::of(192, 168, 1, 50);
    // Same group, port and channel count as receive i, so each received stream has a matching
    // entry in the network's list.
    n.group = proto::Ipv4::of(239, 69, 0, i);
    n.port = 5004;
    n.channels = 8;
    n.encoding = "L24";
    n.rate = 48000;
    s.network.streams.push_back(n);
  }
  s.endpoints = {e};
  // Has the address the endpoint is set to, so its interface is among those present.
  s.network.ifaces = {proto::NetIface{"eth0", proto::Ipv4::of(192, 168, 1, 20), false}};
  return s;
}

settings_screen::NetRatesMap rates(int n) {
  settings_screen::NetRates r;
  for (int i = 0; i < 8; ++i) {
    // Consecutive ticks always differ: n = 1 gives 1001 and a count of 1, n = 2 gives 1002 and 2,
    // n = 3 gives 1000 and 3. The count changes even where the remainders repeat.
    r.flows.push_back(settings_screen::FlowRate{1000.0f + static_cast<float>(n % 3), static_cast<std::uint32_t>(n), 850});
    r.streams.push_back(1000.0f + static_cast<float>(n % 2));
  }
  // The key ends in the endpoint's id, 1, which endpoint_console sets and Pane::mount asks for;
  // change them together.
  return {{"aoip:1", r}};
}

struct Pane {
  task::ManualLoop loop;
  rx::Scope scope;
  std::shared_ptr<connection::testing::FakeConn> conn;
  std::optional<connection::Engine> engine;
  rx::Signal<settings_screen::NetRatesMap> net{rates(0)};
  std::unique_ptr<shell::FakeShell> shell;
  std::unique_ptr<Root> root;
  Pane() {
    // Comes before the engine is made, so that the engine's tasks land on this loop and run when
    // run_ready is called.
    task::set_loop(&loop);
    auto transport = std::make_shared<connection::testing::FakeTransport>();
    // Claims the next connection before the engine dials. The first run_ready lets it connect, and
    // then the hello goes out ahead of the snapshot.
    conn = transport->accept_next();
    engine = connection::make_engine(scope, notices::Notices{}, alert::AlertStore(scope),
                                     connection::testing::fake_link(transport));
    loop.run_ready();
    conn->hello(5, 1);
    conn->snapshot(endpoint_console());
    loop.run_ready();
  }
  void mount() {
    shell = std::make_unique<shell::FakeShell>();
    root = std::make_unique<Root>(
        component(settings_screen::network_endpoint,
                  settings_screen::network_endpointProps{.id = 1, .connected = true, .net_rates = net}),
        shell->sink(), &loop);
    shell->connect(*root);
    // Both contexts are in place before mount, because the pane looks them up while it first
    // renders.
    root->scope().provide(*engine);
    root->scope().provide(alert::AlertStore(root->scope()));
    root->mount();
    loop.run_ready();
  }
  ~Pane() {
    // The page goes first, while engine and loop still exist. The hang-up then gets one run to be
    // handled, and the global loop pointer is cleared last, since the loop is a member about to be
    // destroyed.
    root.reset();
    conn->hang_up();
    loop.run_ready();
    task::set_loop(nullptr);
  }
};

void EndpointPaneFromScratch(::benchmark::State& state) {
  Pane pane;
  std::size_t ops = 0;
  for (auto _ : state) {
    pane.mount();
    ops = pane.root->stats().ops;
    state.PauseTiming();
    // Dropped untimed, and before the next mount replaces the shell it draws to.
    pane.root.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void EndpointPaneNetRatesTick(::benchmark::State& state) {
  Pane pane;
  pane.mount();
  pane.root->reset_stats();
  int n = 0;
  for (auto _ : state) {
    // Counts from 1, because the signal already holds rates(0) and setting that again would change
    // nothing. The pane sees the new value through the net signal in its props.
    pane.net.set(rates(++n));
    pane.root->flush();
  }
  // The total since the reset divided by the ticks, so an average; n is at least 1 once the loop
  // has run.
  state.counters["patch_ops"] = static_cast<double>(pane.root->stats().ops) / static_cast<double>(n);
}

void EndpointFaderDeltaApply(::benchmark::State& state) {
  // Uses the same console as the view benchmark below, so the two times can be set against each
  // other.
  ui::bench::fader_apply(state, endpoint_console());
}

// What the pane's memo does per fader delta: its view afresh, compared with the last.
void EndpointViewPerFaderDelta(::benchmark::State& state) {
  ui::bench::view_per_fader(state, endpoint_console(),
                            [](const proto::MixerState& s) { return settings_screen::endpoint_view(s, 1); });
}

}  // namespace

BENCHMARK(EndpointPaneFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EndpointPaneNetRatesTick)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EndpointFaderDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EndpointViewPerFaderDelta)->Unit(::benchmark::kMicrosecond);
