// The line server on loopback with an owner that answers every command with one delta:
// the round trip from a client's command line to that client reading the delta, with 1, 8
// and 32 clients connected (the others read every delta too), and the delivery of the
// snapshot of a 256-channel state to a new client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "src/engine/mod/lines.hpp"
#include "src/engine/mod/server.hpp"
#include "src/proto/delta.hpp"
#include "src/proto/state.hpp"

namespace {

using namespace engine;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Rig {
 public:
  explicit Rig(proto::MixerState state) : state_(std::move(state)) {
    spdlog::set_level(spdlog::level::warn);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Hub hub{inbox_.sender(), meters_, perf_};
    asio::co_spawn(io_, accept_loop(acceptor_, hub), asio::detached);
    asio::co_spawn(io_, owner(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Rig() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // As the real owner: the snapshot written in the subscribing turn, each delta encoded
  // once for every connection.
  asio::awaitable<void> owner() {
    for (;;) {
      while (auto r = inbox_.try_take()) {
        if (auto* s = std::get_if<req::Subscribe>(&*r)) {
          s->reply.send(Subscription{snapshot_line(state_), deltas_.subscribe(), std::nullopt});
        } else if (std::holds_alternative<req::Command>(*r)) {
          deltas_.send(delta_line(
              std::make_shared<const proto::Delta>(proto::delta::Tempo{static_cast<float>(++n_)})));
        }
      }
      co_await inbox_.wait();
    }
  }

  proto::MixerState state_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::shared_ptr<Latest<MetersFrame>> meters_ =
      std::make_shared<Latest<MetersFrame>>(std::make_shared<const MetersFrame>());
  std::shared_ptr<Latest<PerfFrame>> perf_ = std::make_shared<Latest<PerfFrame>>();
  std::uint64_t n_ = 0;
  std::thread thread_;
};

class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }
  int fd() const { return fd_; }
  void send(std::string_view s) { (void)!::send(fd_, s.data(), s.size(), 0); }
  // The next line's length; blocks.
  std::size_t line() {
    for (;;) {
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return nl;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) std::abort();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void greeted() {
    line();
    line();
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

// Reads and drops whatever the other clients receive.
class Drain {
 public:
  explicit Drain(std::vector<std::unique_ptr<Client>>& clients) : clients_(clients) {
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
  std::vector<std::unique_ptr<Client>>& clients_;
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
  Rig rig{proto::MixerState{}};
  Client probe(rig.port());
  probe.greeted();
  std::vector<std::unique_ptr<Client>> others;
  for (int i = 1; i < state.range(0); ++i) {
    others.push_back(std::make_unique<Client>(rig.port()));
    others.back()->greeted();
  }
  Drain drain(others);
  constexpr std::string_view command = "{\"SetTempo\":120.0}\n";
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    probe.send(command);
    probe.line();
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
  Rig rig{channels(static_cast<std::uint32_t>(state.range(0)))};
  std::vector<double> us;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Client c(rig.port());
    c.line();
    bytes = c.line();
    const std::chrono::duration<double> took = Clock::now() - t0;
    state.SetIterationTime(took.count());
    us.push_back(took.count() * 1e6);
  }
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  report(state, us);
}
BENCHMARK(BM_SnapshotDelivery)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
