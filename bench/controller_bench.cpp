// An X-Touch Extender unit's share of a fader delta on a 128-strip session: the line read,
// the page test and the apply on the unit's own mirror, beside the window mirror's read and
// apply of the same line; and one tick of a unit's surface with everything to redraw. The
// counters give eight units' time as a share of the driver's 10 ms tick. Over the network, in
// namespaces of its own: a fader move from a fake unit to the SetLevels line at a stand-in
// engine, beside a raw UDP datagram's one-way time on the same link (p50 and p99).

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "src/ui/controller/driver.hpp"

#include "src/proto/apply/apply.hpp"
#include "src/serde/api.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/ui/controller/surface.hpp"

namespace {

namespace xt = ui::controller::xtouch_ext;

proto::Strip channel(std::uint32_t id) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = "S" + std::to_string(id);
  return s;
}

// 128 channels on eight layers of 16, built by the model's own deltas.
proto::MixerState session() {
  proto::MixerState m;
  for (int l = 0; l < 8; ++l) proto::apply(m, proto::Delta{proto::delta::LayerAdded{}});
  for (std::uint32_t id = 1; id <= 128; ++id)
    proto::apply(m, proto::Delta{proto::delta::StripAt{channel(id),
                                                       static_cast<std::uint16_t>((id - 1) / 16),
                                                       static_cast<std::uint8_t>((id - 1) % 16)}});
  return m;
}

// Two delta lines moving strip 3's fader, taken in turn so every apply changes something.
std::array<std::string, 2> fader_lines(const proto::MixerState& m) {
  std::array<std::string, 2> out;
  for (int i = 0; i < 2; ++i) {
    proto::Strip s = *proto::find_strip(m.strips, proto::StripId{3});
    s.fader_db = i == 0 ? -3.0f : -4.5f;
    out[i] = serde::to_json(proto::ToUi{proto::to_ui::Delta{std::make_shared<const proto::Delta>(proto::delta::Strip{s})}});
  }
  return out;
}

proto::Delta read(const std::string& line) {
  auto item = ui::connection::wire::read_item(line, true);
  return *std::get<proto::to_ui::Delta>(std::get<proto::ToUi>(item)).delta;
}

// Eight units' time per iteration as parts per million of the 10 ms tick.
void per_tick(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.counters["ppm_of_10ms_8units"] = 8 * spent.count() / static_cast<double>(state.iterations()) / 10e-3 * 1e6;
}

// The window's mirror reads and applies the same lines `n` times: the reference; seconds.
double window_delta(std::size_t n) {
  auto mirror = session();
  const auto lines = fader_lines(mirror);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    proto::apply(mirror, read(lines[i & 1]));
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void UnitDelta(benchmark::State& state) {
  auto mirror = session();
  const auto lines = fader_lines(mirror);
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto d = read(lines[i++ & 1]);
    const bool same = xt::same_page(mirror, d);
    proto::apply(mirror, d);
    benchmark::DoNotOptimize(same);
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  per_tick(state, start);
  state.counters["ratio_to_window"] = spent / window_delta(static_cast<std::size_t>(state.iterations()));
}
BENCHMARK(UnitDelta);

// A unit's redraw after a delta: its eight strips on the first layer, the first one's fader
// moved each time.
void SurfaceTickDirty(benchmark::State& state) {
  const xt::Instant t0 = xt::Instant{} + std::chrono::seconds(100);
  xt::Surface s(settings::Strips::First8, settings::FaderFilter::Medium, t0);
  s.set_view({});
  s.mirror = session();
  s.mirror_valid = true;
  s.session(true, t0);
  // Past the greetings, so each tick is the redraw alone.
  s.tick(t0 + std::chrono::seconds(5));
  auto now = t0 + std::chrono::seconds(5);
  auto& first = *proto::find_strip(s.mirror->strips, proto::StripId{1});
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(10);
    first.fader_db = (i++ & 1) ? -3.0f : -4.5f;
    s.dirty = true;
    s.tick(now);
    benchmark::DoNotOptimize(s.requests.data());
    s.requests.clear();
  }
  per_tick(state, start);
}
BENCHMARK(SurfaceTickDirty);

}  // namespace

// ---- Over the network ----

using Micros = std::vector<double>;

double quantile(Micros v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// Each line the driver writes that carries SetLevels, with when it was read.
struct EngineLines {
  std::mutex m;
  std::condition_variable cv;
  std::size_t levels = 0;
  std::chrono::steady_clock::time_point last;
};

// The stand-in engine: greets, sends the 128-strip session, then reads the driver's lines.
boost::asio::awaitable<void> stand_in_engine(xt::tcp::acceptor& acceptor, EngineLines& lines) {
  namespace asio = boost::asio;
  auto peer = co_await acceptor.async_accept(asio::use_awaitable);
  const auto state = std::make_shared<const proto::MixerState>(session());
  const std::string hello = serde::to_json(proto::ToUi{proto::to_ui::Hello{proto::Hello{}}}) + "\n" +
                            serde::to_json(proto::ToUi{proto::to_ui::Snapshot{state}}) + "\n";
  co_await asio::async_write(peer, asio::buffer(hello), asio::use_awaitable);
  std::string buffer;
  for (;;) {
    const auto n = co_await asio::async_read_until(peer, asio::dynamic_buffer(buffer), '\n', asio::use_awaitable);
    const auto at = std::chrono::steady_clock::now();
    if (buffer.substr(0, n).find("SetLevels") != std::string::npos) {
      std::lock_guard g(lines.m);
      ++lines.levels;
      lines.last = at;
      lines.cv.notify_all();
    }
    buffer.erase(0, n);
  }
}

Micros raw_udp(const platform::ns::testing::Hub& hub, int samples) {
  namespace rt = rtpmidi::testing;
  const int rx = rt::socket_in(hub.ns('a'), 7000), tx = rt::socket_in(hub.ns('b'), 7001);
  Micros out;
  const timeval limit{1, 0};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto to = rt::ip4("198.18.0.1", 7000);
  std::array<std::uint8_t, 16> packet{};
  for (int i = 0; i < samples; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ::sendto(tx, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (::recv(rx, packet.data(), packet.size(), 0) < 0) break;
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(rx);
  ::close(tx);
  return out;
}

// A pitch-bend datagram from the fake unit (touched fader 1, moving 500 positions each time)
// to the SetLevels line at the engine; a few milliseconds apart so each move is its own.
void PitchBendToSetLevels(benchmark::State& state) {
  namespace asio = boost::asio;
  namespace rt = rtpmidi::testing;
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) {
    state.SkipWithError("needs network namespaces (root)");
    return;
  }
  const Micros udp = raw_udp(*hub, 200);
  rt::FakeUnit unit(hub->ns('b'), "198.18.0.2");
  asio::io_context io;
  EngineLines lines;
  ui::task::WatchSender<ui::controller::View> view;
  ui::task::WatchSender<void> stop;
  std::optional<xt::tcp::acceptor> acceptor;
  std::mutex ready_m;
  std::condition_variable ready_cv;
  bool ready = false;
  // The console's side: the driver and the stand-in engine on one thread in the console's namespace.
  std::thread console([&] {
    if (rt::enter(hub->ns('a'))) {
      acceptor.emplace(io, xt::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      settings::Controller c;
      c.host = "198.18.0.2";
      xt::DriverOptions o{acceptor->local_endpoint(), 5004, nullptr};
      asio::co_spawn(io, stand_in_engine(*acceptor, lines), asio::detached);
      // The window's side of the request queue is not read: nothing here asks it.
      ui::task::ManualLoop window;
      asio::co_spawn(io, xt::run(c, view.subscribe(), xt::OutQueue::make(window), stop.subscribe(), o),
                     asio::detached);
      {
        std::lock_guard g(ready_m);
        ready = true;
      }
      ready_cv.notify_all();
      io.run();
      return;
    }
    std::lock_guard g(ready_m);
    ready = true;
    ready_cv.notify_all();
  });
  {
    std::unique_lock l(ready_m);
    ready_cv.wait(l, [&] { return ready; });
  }
  const rt::Bytes meter_mode = {0xF0, 0x00, 0x00, 0x66, xt::DEVICE, 0x20, 0x00, 0x07, 0xF7};
  // Past its coming up: the third greeting is 1 s after the session is up.
  const bool up = unit.ok() && acceptor && unit.wait([&](const std::vector<rt::Datagram>& got) {
    return std::count_if(got.begin(), got.end(), [&](const auto& d) { return d.port == 'd' && d.midi() == meter_mode; }) >= 3;
  });
  Micros samples;
  if (up) {
    unit.inject({0x90, 0x68, 0x7F});
    std::uint16_t pos = 10000;
    for (auto _ : state) {
      pos = pos == 10000 ? 10500 : 10000;
      std::unique_lock l(lines.m);
      const auto before = lines.levels;
      l.unlock();
      const auto t0 = std::chrono::steady_clock::now();
      unit.inject({0xE0, static_cast<std::uint8_t>(pos & 0x7F), static_cast<std::uint8_t>(pos >> 7)});
      l.lock();
      if (!lines.cv.wait_for(l, std::chrono::seconds(2), [&] { return lines.levels > before; })) {
        state.SkipWithError("no SetLevels line within 2 s");
        break;
      }
      const std::chrono::duration<double> took = lines.last - t0;
      l.unlock();
      state.SetIterationTime(took.count());
      samples.push_back(took.count() * 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  } else {
    state.SkipWithError("the fake unit was not greeted");
  }
  stop.send({});
  // The driver's goodbye goes out before its thread is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  io.stop();
  console.join();
  state.counters["p50_us"] = quantile(samples, 0.5);
  state.counters["p99_us"] = quantile(samples, 0.99);
  state.counters["udp_p50_us"] = quantile(udp, 0.5);
  state.counters["udp_p99_us"] = quantile(udp, 0.99);
  state.counters["p50_over_udp"] = quantile(udp, 0.5) > 0 ? quantile(samples, 0.5) / quantile(udp, 0.5) : 0.0;
}
BENCHMARK(PitchBendToSetLevels)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The surface logs every motor write; the lines are made but go nowhere, so the terminal's
// speed is not measured.
int main(int argc, char** argv) {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
