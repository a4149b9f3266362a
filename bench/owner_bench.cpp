// The owner at console size: the 33 ms meter tick on the plan runtime's real records (64 and
// 256 strips, 512 connections) with 0 and 8 watched spectra side by side, in µs per tick and
// as a share of the 33 ms turn; the 500 ms tick of a 256-strip console, whose autosave
// step makes the saved form and compares it every time, against the naive change test that
// writes both states out as text and compares the texts; and the plug-in pool in the owner at
// 256 strips with an insert each (hosts stubbed, a virtual card on a hand-moved clock):
// `sandboxes_changed` with nothing new against one that publishes a health list, the 500 ms
// tick with the pool against the same console without one (the difference is the tick's
// sandbox stretch), and a `SetStrip` that changes an insert, which lays the chains out again,
// against the same command on the console without a pool.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "platform/audio/virtual_host.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/sandbox/sandboxes.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/testing/owner_harness.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace {

using namespace std::chrono_literals;
using namespace proto;
using engine::test::OwnerHarness;

constexpr std::uint32_t kConnections = 512;

// n strips; 512 connections alternating between an input into a strip and a strip to an
// output pair, spread over the strips.
void console(MixerState& s, std::uint32_t n) {
  // Open as far as the state says, with no device chosen: the manager opens nothing here.
  s.device_state = device_state::Open{48000, 64, 512, 512};
  s.strips.clear();
  s.connections.clear();
  s.channel_list.clear();
  for (std::uint32_t i = 1; i <= n; ++i) {
    Strip strip;
    strip.id = StripId{i};
    strip.name = "S" + std::to_string(i);
    strip.section.comp.on = true;
    s.strips.push_back(strip);
    s.channel_list.push_back(strip.id);
  }
  s.next_id = n + 1;
  for (std::uint32_t k = 0; k < kConnections; ++k) {
    const StripId strip{1 + k % n};
    const auto ch = static_cast<std::uint16_t>(k);
    if (k % 2 == 0)
      s.connections.push_back(Connection{
          ConnId{k + 1}, source::Hw{HwPort{"bench:desk", ch, Width::Mono}}, dest::Strip{strip}});
    else
      s.connections.push_back(Connection{ConnId{k + 1}, source::Strip{strip, send::Post{}},
                                         dest::Hw{HwPort{"bench:desk", ch, Width::Stereo}}});
  }
}

std::unique_ptr<OwnerHarness> owner_of(std::uint32_t strips, std::uint32_t spectra) {
  auto h = std::make_unique<OwnerHarness>();
  h->change([&](MixerState& s) { console(s, strips); });
  for (std::uint32_t i = 1; i <= spectra; ++i) {
    h->post(Command{cmd::WatchStage{StripId{i}, strip_dsp::params::Stage::Comp}});
    h->owner().turn(0);
  }
  h->lines();
  return h;
}

void BM_MeterTick(benchmark::State& st) {
  const auto strips = static_cast<std::uint32_t>(st.range(0));
  const auto spectra = static_cast<std::uint32_t>(st.range(1));
  auto h = owner_of(strips, spectra);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    // Watches lapse after 3 s of the owner's clock: they are renewed as a client would.
    h->wait(33ms);
    h->owner().turn(2);
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      double(st.iterations());
  st.counters["us_per_tick"] = us;
  st.counters["pct_of_33ms"] = us / 33000.0 * 100.0;
  st.counters["spectra"] = static_cast<double>(h->owner().analysers().size());
}
BENCHMARK(BM_MeterTick)
    ->Args({64, 0})
    ->Args({64, 8})
    ->Args({256, 0})
    ->Args({256, 8})
    ->Iterations(90)  // under 3 s of the owner's clock, so the watches hold
    ->Unit(benchmark::kMicrosecond);

template <class F>
double median_us(int reps, F f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The whole 500 ms tick of a 256-strip console with nothing to write, and its autosave
// test alone against the naive one.
void BM_Tick256(benchmark::State& st) {
  auto h = owner_of(256, 0);
  h->run_for(1500ms);  // the autosave catches up: every tick below compares equal states
  const MixerState live = h->state();
  const MixerState last = proto::saved(live);
  const double compare =
      median_us(21, [&] { benchmark::DoNotOptimize(proto::saved(live) == last); });
  const double naive = median_us(21, [&] {
    benchmark::DoNotOptimize(engine::session::to_text(proto::saved(live)) ==
                             engine::session::to_text(last));
  });
  for (auto _ : st) h->tick();
  st.counters["saved_compare_us"] = compare;
  st.counters["text_compare_us"] = naive;
  st.counters["naive_per_compare"] = naive / compare;
}
BENCHMARK(BM_Tick256)->Unit(benchmark::kMicrosecond);

// ----- the plug-in pool in the owner -----

constexpr double kTurnUs = 33000.0;
constexpr std::uint32_t kPoolStrips = 256;
const proto::Inserts kDelayA{InsertKind{insert::TestDelay{1}}};
const proto::Inserts kDelayB{InsertKind{insert::TestDelay{2}}};

// The real owner on a virtual card whose cycles and clock move by hand, with 256 mono strips of
// one insert each; with `pool`, the real pool over stub hosts, every chain reported running.
class PoolConsole {
 public:
  explicit PoolConsole(bool pool) {
    using namespace audio_io;
    // Plans pushed faster than the card's cycles take them are dropped, and said so: timing,
    // not logging.
    spdlog::set_level(spdlog::level::err);
    register_host(host_);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.name = "Card";
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    d.frames = 256;
    card_ = host_->add(d).value();
    engine::Ports ports;
    if (pool)
      ports.pool = [](engine::sandbox::PoolConfig cfg) {
        cfg.launcher = engine::sandbox::HostLauncher{"/engine", {}};
        cfg.sweep_stale = false;
        cfg.spawner = [](const std::vector<std::string>&)
            -> engine::sandbox::Result<engine::sandbox::Spawned> {
          engine::sandbox::Spawned s;
          s.send = [](engine::sandbox::Ctl) { return true; };
          s.close = [] {};
          return s;
        };
        return std::make_unique<engine::sandbox::Pool>(std::move(cfg));
      };
    owner_ = std::make_unique<engine::Owner>(
        inbox_, deltas_,
        [this] { return engine::Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
        proto::run_command, nullptr,
        engine::DeviceSetup{engine::audio::Time{&clock_, 0},
                            [this](engine::audio::Duplex dx) {
                              drops_.push_back(engine::audio::drop_off_thread(std::move(dx), false));
                            }},
        std::move(ports));
    post(engine::req::HostDevices{
        engine::device::HostDevices{{DeviceInfo{"virtual:card", "Card"}}, {}}});
    command(cmd::SelectDevice{DeviceInfo{"virtual:card", "Card"}});
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!proto::open_of(state().device_state) && std::chrono::steady_clock::now() < give_up) {
      io_.restart();
      io_.run_one_for(10ms);
      run_inbox();
    }
    if (!proto::open_of(state().device_state)) throw std::runtime_error("the card did not open");
    for (std::uint32_t i = 0; i < kPoolStrips; ++i) {
      command(cmd::AddStrip{Width::Mono});
      Strip s = state().strips.back();
      s.inserts = kDelayA;
      command(cmd::SetStrip{s});
      ids_.push_back(s.id);
    }
    if (const auto* p = owner_->pool())
      for (const auto id : ids_)
        post(engine::req::HostSaid{id.value, p->sandboxes().at(id).member,
                                   shm::from_host::Running{1, 1, 1, {1}, 0}});
    run_inbox();
    for (int i = 0; i < 4; ++i) tick();
    (void)client_->next();
  }
  ~PoolConsole() {
    owner_->shut_down_device();
    owner_.reset();
    for (auto& t : drops_) t.join();
    audio_io::unregister_host("virtual");
  }

  engine::Owner& owner() { return *owner_; }
  const MixerState& state() { return owner_->state(); }
  const std::vector<StripId>& ids() const { return ids_; }
  void post(engine::Req r) { (void)inbox_.sender().post(std::move(r)); }
  void run_inbox() {
    while (inbox_.ready()) owner_->turn(0);
  }
  void command(Command c) {
    post(engine::req::Command{std::move(c)});
    run_inbox();
    drain_lines();
  }
  // The card's cycles up to the next tick, then the tick's turn alone (timed by the caller).
  void to_next_tick() { sched_->run_until(clock_.now_ns() + 500'000'000); }
  void tick_turn() { owner_->turn(1); }
  void tick() {
    to_next_tick();
    tick_turn();
    drain_lines();
  }
  void drain_lines() {
    while (std::holds_alternative<engine::Line>(client_->next())) {
    }
  }

 private:
  rt::ManualClock clock_{1'000'000'000};
  std::shared_ptr<audio_io::ManualScheduler> sched_ =
      std::make_shared<audio_io::ManualScheduler>(clock_);
  std::shared_ptr<audio_io::VirtualHost> host_ =
      std::make_shared<audio_io::VirtualHost>("virtual", sched_);
  std::shared_ptr<audio_io::VirtualDevice> card_;
  std::vector<std::thread> drops_;
  boost::asio::io_context io_;
  engine::InboxReceiver<engine::Req> inbox_{io_.get_executor()};
  engine::Broadcast deltas_{1024};
  std::unique_ptr<engine::Broadcast::Receiver> client_ = deltas_.subscribe();
  std::unique_ptr<engine::Owner> owner_;
  std::vector<StripId> ids_;
};

void pool_counters(benchmark::State& st, double us, double base_us) {
  st.counters["us"] = us;
  st.counters["base_us"] = base_us;
  st.counters["ratio"] = base_us > 0 ? us / base_us : 0;
  st.counters["pct_of_33ms"] = us / kTurnUs * 100.0;
}

// `sandboxes_changed` on the owner's pool and plan runtime: with nothing new (base), and with a
// state whose health list is stale, so every call builds, compares and sends the list.
void BM_SandboxesChanged256(benchmark::State& st) {
  PoolConsole c(true);
  auto& pool = const_cast<engine::sandbox::Pool&>(*c.owner().pool());
  auto& rt = const_cast<engine::plan::Rt&>(c.owner().plan_rt());
  const MixerState live = c.state();
  MixerState stale = live;
  stale.health.clear();
  std::size_t sent = 0;
  const engine::Emit emit = [&](Delta) { ++sent; };
  const auto hand = [](std::unique_ptr<engine::plan::Plan>) {};
  const engine::PlanHands live_hands = engine::plan_hands(rt, live, hand);
  const engine::PlanHands stale_hands = engine::plan_hands(rt, stale, hand);
  const double idle =
      median_us(201, [&] { engine::sandboxes_changed(live, pool, emit, live_hands); });
  const std::size_t idle_sent = sent;
  sent = 0;
  for (auto _ : st) engine::sandboxes_changed(stale, pool, emit, stale_hands);
  const double emits =
      median_us(201, [&] { engine::sandboxes_changed(stale, pool, emit, stale_hands); });
  pool_counters(st, emits, idle);
  // Where an idle call goes: the plan's sync and each list built for the comparison.
  st.counters["sync_us"] = median_us(201, [&] { benchmark::DoNotOptimize(rt.sync(live)); });
  st.counters["plugins_us"] = median_us(201, [&] { benchmark::DoNotOptimize(pool.plugins()); });
  st.counters["chains_us"] = median_us(201, [&] { benchmark::DoNotOptimize(pool.chains()); });
  st.counters["health_us"] =
      median_us(201, [&] { benchmark::DoNotOptimize(engine::pool_health(pool, pool.now())); });
  st.counters["measured_us"] = median_us(201, [&] {
    benchmark::DoNotOptimize(engine::pool_measured(pool, pool.now(), 48000, 256));
  });
  st.counters["idle_deltas"] = static_cast<double>(idle_sent);
  st.counters["deltas_per_call"] = static_cast<double>(sent) / double(st.iterations() + 201);
}
BENCHMARK(BM_SandboxesChanged256)->Unit(benchmark::kMicrosecond);

// The 500 ms tick turn with the pool (supervision, group watches, reconcile, publishing)
// against the same console without a pool; `stretch_us` is the difference.
void BM_TickSandboxStretch256(benchmark::State& st) {
  PoolConsole with(true);
  PoolConsole without(false);
  const auto tick_us = [](PoolConsole& c) {
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
      c.to_next_tick();
      const auto a = std::chrono::steady_clock::now();
      c.tick_turn();
      t.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
      c.drain_lines();
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };
  for (auto _ : st) with.tick();
  const double pooled = tick_us(with);
  const double plain = tick_us(without);
  pool_counters(st, pooled, plain);
  st.counters["stretch_us"] = pooled - plain;
  st.counters["stretch_pct_of_33ms"] = (pooled - plain) / kTurnUs * 100.0;
}
BENCHMARK(BM_TickSandboxStretch256)->Iterations(1)->Unit(benchmark::kMicrosecond);

// A `SetStrip` that swaps one strip's insert: the command path, the reconcile that sends the
// chain again and the publishing, against the same command without a pool.
void BM_ReconcilingSetStrip256(benchmark::State& st) {
  PoolConsole with(true);
  PoolConsole without(false);
  const auto set_us = [](PoolConsole& c) {
    Strip s = *proto::find_strip(c.state().strips, c.ids()[kPoolStrips / 2]);
    bool flip = false;
    return median_us(41, [&] {
      flip = !flip;
      s.inserts = flip ? kDelayB : kDelayA;
      c.command(cmd::SetStrip{s});
    });
  };
  for (auto _ : st) benchmark::DoNotOptimize(set_us(with));
  const double pooled = set_us(with);
  const double plain = set_us(without);
  pool_counters(st, pooled, plain);
}
BENCHMARK(BM_ReconcilingSetStrip256)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  (void)rt::keep_freed_memory();  // as the engine that runs the owner does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
