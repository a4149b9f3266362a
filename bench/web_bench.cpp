// The web remote on loopback: the relay (browser → server → an echoing engine and back) beside a
// plain WebSocket echo server measured in the same run, with 1 and 8 browsers and 100-byte
// frames, the limits lifted; classifying a frame beside reading it as JSON; fingerprinting a
// 10 KB SetStrip.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "src/web/limits.hpp"
#include "src/web/web.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An io_context on two threads, stopped and joined on destruction.
struct Runtime {
  asio::io_context io;
  std::vector<std::thread> threads;
  void start() {
    // There is no work guard, so run() returns as soon as nothing is pending. Spawn the first
    // coroutine before calling start(), or both threads exit at once.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    // A waiting accept or read keeps run() going, so without stop() the joins below would never
    // return.
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// The engine's stand-in: every line comes straight back.
asio::awaitable<void> echo_lines(tcp::socket s) {
  // Lives across rounds, because a read may bring in bytes past the newline. Here n counts up to
  // and including the '\n', so only that line is echoed and erased, and the rest opens the next
  // line.
  std::string buf;
  for (;;) {
    // as_tuple hands the error back as a value, so a peer that leaves ends this coroutine by
    // co_return, not by an exception.
    auto r = asio::async_read_until(s, asio::dynamic_buffer(buf), '\n', asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(r);
    if (ec) co_return;
    auto w = asio::async_write(s, asio::buffer(buf.data(), n), asio::as_tuple(asio::use_awaitable));
    auto [wec, wn] = co_await std::move(w);
    if (wec) co_return;
    buf.erase(0, n);
  }
}

// The naive comparison: a plain WebSocket echo server.
asio::awaitable<void> echo_ws(tcp::socket s) {
  websocket::stream<tcp::socket> ws(std::move(s));
  auto a = ws.async_accept(asio::as_tuple(asio::use_awaitable));
  auto [aec] = co_await std::move(a);
  if (aec) co_return;
  for (;;) {
    // Fresh for each message, since async_read appends to what the buffer already holds.
    beast::flat_buffer b;
    auto r = ws.async_read(b, asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(r);
    if (ec) co_return;
    ws.text(true);
    auto w = ws.async_write(b.data(), asio::as_tuple(asio::use_awaitable));
    auto [wec, wn] = co_await std::move(w);
    if (wec) co_return;
  }
}

// The acceptor is taken by reference and must outlive the loop. Each session owns its socket and
// runs detached, so one slow client doesn't hold up the next accept.
template <class Session>
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Session session) {
  for (;;) {
    auto a = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [ec, s] = co_await std::move(a);
    if (ec) co_return;
    // Small frames go out at once. With Nagle's algorithm on, a write could wait for an earlier
    // acknowledgement and distort the round trips.
    s.set_option(tcp::no_delay(true));
    asio::co_spawn(acceptor.get_executor(), session(std::move(s)), asio::detached);
  }
}

// Both servers, started once for the whole run.
struct Servers {
  // Each server has its own io_context and two threads, so relay and echo don't queue behind each
  // other's handlers. They are declared before the acceptors, which are built on them.
  Runtime engine_rt, relay_rt, echo_rt;
  // Port 0 lets the system pick a free one; local_endpoint() then tells which.
  tcp::acceptor engine{engine_rt.io, {asio::ip::address_v4::loopback(), 0}};
  tcp::acceptor echo{echo_rt.io, {asio::ip::address_v4::loopback(), 0}};
  // Zero means not bound yet. The constructor spins until the bound callback stores the real port,
  // so get() never returns a relay without one.
  std::atomic<std::uint16_t> relay_port{0};

  Servers() {
    spdlog::set_level(spdlog::level::warn);  // not a line per browser that leaves
    asio::co_spawn(engine_rt.io, accept_loop(engine, echo_lines), asio::detached);
    asio::co_spawn(echo_rt.io, accept_loop(echo, echo_ws), asio::detached);
    web::Options o;
    o.listen = {asio::ip::address_v4::loopback(), 0};
    o.engine = engine.local_endpoint();
    o.announce = false;
    o.remotes = 64;
    o.connects_capacity = o.commands_capacity = o.params_capacity = 1e12;
    o.connects_rate = o.commands_rate = o.params_rate = 1e12;
    o.browser_rate = o.browser_burst = 1e12;
    o.ping_every = std::chrono::hours(1);
    o.silent_after = std::chrono::hours(2);
    o.bound = [this](std::uint16_t p) { relay_port = p; };
    asio::co_spawn(relay_rt.io, web::serve(std::move(o)), asio::detached);
    engine_rt.start();
    relay_rt.start();
    echo_rt.start();
    while (relay_port == 0) std::this_thread::yield();
  }
  // Kept for the life of the process: its threads serve until the program ends.
  static Servers& get() {
    static auto* s = new Servers;
    return *s;
  }
};

struct Result {
  double per_second = 0;
  double p50_us = 0, p99_us = 0;
};

// `clients` browsers, each doing `rounds` round trips of one 100-byte frame.
Result round_trips(std::uint16_t port, int clients, int rounds) {
  // A fader move: classified without parsing, and never paced.
  std::string frame = R"({"SetFaderLevels":[[1,-3.5]],"pad":")";
  // The opening is 36 characters, so 100 - 36 - 2 = 62 x's go in and the closing quote and brace
  // make 100. The subtraction is unsigned: an opening longer than 98 would wrap to a huge count.
  frame.append(100 - frame.size() - 2, 'x');
  frame += "\"}";
  // Sized before the threads start and never resized, so each client can fill its own inner vector
  // without a lock.
  std::vector<std::vector<double>> rtts(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  // Clients connect and shake hands first, count themselves in ready, then spin on go. Connection
  // setup therefore stays out of the measured time.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      asio::io_context io;
      websocket::stream<tcp::socket> ws(io);
      ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
      ws.next_layer().set_option(tcp::no_delay(true));
      ws.handshake("127.0.0.1", "/ws");
      ws.text(true);
      auto& mine = rtts[static_cast<std::size_t>(c)];
      // Keeps reallocation out of the measured rounds.
      mine.reserve(static_cast<std::size_t>(rounds));
      ++ready;
      while (!go) std::this_thread::yield();
      beast::flat_buffer b;
      for (int i = 0; i < rounds; ++i) {
        // One frame is in flight per client, so the rate follows from the latency and the number
        // of clients.
        const auto t0 = Clock::now();
        ws.write(asio::buffer(frame));
        for (;;) {
          b.clear();
          ws.read(b);
          if (b.size() != 4) break;  // a liveness "ping" text is not the answer
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      // Drops the TCP connection without a WebSocket closing handshake. The error_code overload
      // keeps a failed close from throwing, which in this thread would end the process.
      beast::error_code ignored;
      ws.next_layer().close(ignored);
    });
  while (ready < clients) std::this_thread::yield();
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> all;
  for (auto& v : rtts) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.per_second = static_cast<double>(all.size()) / seconds;
  // Percentiles are picked by index from the sorted times: with 2000 samples, all[1000] and
  // all[1980]. At least one sample is needed.
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[all.size() * 99 / 100];
  return r;
}

void BM_RelayBesideEcho(benchmark::State& state) {
  // The first call starts the servers, before the timed loop, so their startup isn't counted.
  auto& s = Servers::get();
  const int clients = static_cast<int>(state.range(0));
  // The total stays at 2000 round trips: 2000 each for 1 client, 250 each for 8.
  const int rounds = 2000 / clients;
  Result relay, echo;
  int n = 0;
  for (auto _ : state) {
    // Relay and echo take turns within each iteration, so a change in the machine's load tends to
    // touch both.
    const auto r = round_trips(s.relay_port, clients, rounds);
    const auto e = round_trips(s.echo.local_endpoint().port(), clients, rounds);
    relay.per_second += r.per_second, relay.p50_us += r.p50_us, relay.p99_us += r.p99_us;
    echo.per_second += e.per_second, echo.p50_us += e.p50_us, echo.p99_us += e.p99_us;
    ++n;
  }
  state.counters["relay_msgs_per_s"] = relay.per_second / n;
  state.counters["echo_msgs_per_s"] = echo.per_second / n;
  // A ratio of sums equals the ratio of the averages, as n cancels out. The latency counters are
  // means of per-iteration percentiles, not percentiles of all samples pooled.
  state.counters["msgs_ratio_relay_to_echo"] = relay.per_second / echo.per_second;
  state.counters["relay_p50_us"] = relay.p50_us / n;
  state.counters["relay_p99_us"] = relay.p99_us / n;
  state.counters["p50_ratio_relay_to_echo"] = relay.p50_us / echo.p50_us;
  state.counters["p99_ratio_relay_to_echo"] = relay.p99_us / echo.p99_us;
}
// Real time is used because the work happens on other threads while this one mostly waits.
BENCHMARK(BM_RelayBesideEcho)->Arg(1)->Arg(8)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

const std::string kFader = R"({"SetFaderLevels":[[1,-3.5],[2,-10.0],[3,0.0],[4,-120.0]]})";

void BM_ClassifyFrame(benchmark::State& state) {
  web::Layouts layouts(1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(layouts.classify(kFader));
}
BENCHMARK(BM_ClassifyFrame);

// The naive way: read the frame as JSON and take its first member's name.
void BM_ParseFrameAsJson(benchmark::State& state) {
  // Each pass pays for building and freeing the whole tree, though only one key is read.
  for (auto _ : state) {
    const auto j = nlohmann::json::parse(kFader);
    benchmark::DoNotOptimize(j.begin().key());
  }
}
BENCHMARK(BM_ParseFrameAsJson);

// 24 inserts, each with 300 characters of state plus about 100 of other fields, come to roughly 10
// KB. The fill letters run from 'a' to 'x'.
std::string set_strip_10k() {
  nlohmann::json inserts = nlohmann::json::array();
  for (int i = 0; i < 24; ++i)
    inserts.push_back({{"Vst3",
                        {{"path", "/usr/lib/vst3/Plugin" + std::to_string(i) + ".vst3"},
                         {"gain_db", -1.5 * i},
                         {"mix", 0.5},
                         {"off", false},
                         {"state", std::string(300, 'a' + static_cast<char>(i % 26))}}}});
  nlohmann::json strip = {{"id", 7},       {"name", "Lead vocal"}, {"inserts", inserts}, {"own_process", true},
                          {"plugin_block", 256}, {"late", false},        {"width", 1.0}};
  return nlohmann::json{{"SetStrip", strip}}.dump();
}

void BM_FingerprintSetStrip10K(benchmark::State& state) {
  const auto frame = set_strip_10k();
  web::Layouts layouts(1, 2);
  for (auto _ : state) benchmark::DoNotOptimize(layouts.fingerprint(frame));
  // Reports the real size, since the frame is only roughly 10 KB.
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FingerprintSetStrip10K);

}  // namespace

BENCHMARK_MAIN();
