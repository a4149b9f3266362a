// The line server in this process with a stand-in owner: the lag rule, the meter and
// performance feeds, and how connections pass commands on.

#include "src/engine/mod/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "src/proto/delta.hpp"
#include "src/proto/state.hpp"
#include "src/proto/to_ui.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// The written line is shared, constant text, so one encoding can serve as the snapshot or go to
// many receivers without being written again.
Line encode(const proto::ToUi& m) {
  std::string s;
  proto::append_line(s, m);
  return std::make_shared<const std::string>(std::move(s));
}

// A Notice carries free text, so a test can put a sequence number at the front of it and read it
// back from the JSON.
Line delta_line(std::string text) {
  return encode(proto::ToUi{proto::to_ui::Delta{
      std::make_shared<const proto::Delta>(proto::delta::Notice{std::move(text)})}});
}

// A blocking line client.
class Client {
 public:
  // A non-zero rcvbuf shrinks the kernel's receive buffer. It is set before connect, because TCP
  // agrees its window scaling during the handshake.
  explicit Client(std::uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { ::close(fd_); }
  void send(std::string_view s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), 0), ssize_t(s.size()));
  }
  // Ends the sending half alone: the server reads end of file after the last line, while this
  // client can still receive.
  void close_sending() { ::shutdown(fd_, SHUT_WR); }

  // Returns the next line without its newline, or nothing when the wait runs out, the peer closes
  // or recv fails; the caller cannot tell these apart. Bytes past the newline stay in buf_, so one
  // recv may serve several calls and a long line may take several recvs.
  std::optional<std::string> line(std::chrono::milliseconds wait = 5000ms) {
    // The deadline is fixed once, so a line that trickles in piece by piece cannot stretch the
    // wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// The server on an ephemeral port, with an owner that answers subscriptions (always with
// the notice "welcome") and records what reaches it.
class Server : public ::testing::Test {
 protected:
  // The logger, the hub and both coroutines are set up before the thread starts, so nothing here
  // runs beside the io_context. After that, what the coroutines share is reached through
  // on_runtime, the mutex or an atomic.
  void SetUp() override {
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10000);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", log_));

    acceptor_.open(tcp::v4());
    // Port 0 lets the kernel pick a free port, which is read back below for the clients.
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    hub_.inbox = inbox_.sender();
    hub_.meters = meters_;
    hub_.perf = perf_;
    asio::co_spawn(io_, accept_loop(acceptor_, hub_), asio::detached);
    asio::co_spawn(io_, owner(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  // The runtime thread is stopped and joined first, so no coroutine still logs or touches a member
  // when the logger is put back and the fixture goes.
  void TearDown() override {
    io_.stop();
    thread_.join();
    spdlog::set_default_logger(previous_);
  }

  asio::awaitable<void> owner() {
    for (;;) {
      while (auto r = inbox_.try_take()) {
        if (auto* s = std::get_if<req::Subscribe>(&*r)) {
          // The snapshot and the receiver are given in one step without suspending, so a delta
          // sent on this thread cannot fall between the two.
          s->reply.send(Subscription{snapshot_, deltas_.subscribe(), "welcome"});
        } else if (auto* c = std::get_if<req::Command>(&*r)) {
          std::lock_guard lock(m_);
          commands_.emplace_back(proto::command_name(c->command));
        } else {
          // Every other kind of request is counted here, UiDropped among them. The counter is
          // atomic because the test thread reads it.
          ++dropped_;
        }
      }
      co_await inbox_.wait();
    }
  }

  // Runs f on the runtime thread and waits for it.
  template <class F>
  void on_runtime(F f) {
    // The posted handler may capture locals by reference because this call blocks until it has
    // run. Calling it from the runtime thread would hang, as that single thread would wait for
    // itself.
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  bool logged(std::string_view text) {
    for (const auto& l : log_->last_formatted())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(m_);
    return commands_;
  }

  // Takes exactly three lines in their fixed order, Hello, Snapshot and the welcome notice, so
  // that a test's next line() is the first one of its own making.
  void greeted(Client& c) {
    auto hello = c.line(), snapshot = c.line(), notice = c.line();
    ASSERT_TRUE(hello && snapshot && notice);
    EXPECT_TRUE(hello->starts_with(R"({"Hello":{"version":223,)")) << *hello;
    EXPECT_TRUE(snapshot->starts_with(R"({"Snapshot":)"));
    EXPECT_EQ(*notice, R"({"Delta":{"Notice":"welcome"}})");
  }

  // Declared first and so destroyed last: the acceptor and the inbox below are built on it.
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  // Room for 1024 deltas; the lag test counts on this number.
  Broadcast deltas_{1024};
  std::shared_ptr<Latest<MetersFrame>> meters_ =
      std::make_shared<Latest<MetersFrame>>(std::make_shared<const MetersFrame>());
  std::shared_ptr<Latest<PerfFrame>> perf_ = std::make_shared<Latest<PerfFrame>>();
  Hub hub_;
  Line snapshot_ =
      encode(proto::ToUi{proto::to_ui::Snapshot{std::make_shared<proto::MixerState>()}});
  std::thread thread_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
  std::shared_ptr<spdlog::logger> previous_;
  std::mutex m_;
  std::vector<std::string> commands_;
  std::atomic<int> dropped_{0};
};

TEST_F(Server, AClientThatStopsReadingLagsAndGetsAFreshSnapshot) {
  Client slow(port_, 4096), fast(port_);
  greeted(slow);
  greeted(fast);

  // 4000 deltas of 8 KB, sent as fast as the reading client takes them: it keeps up, while
  // the stalled client's socket fills and its place in the broadcast is overwritten.
  constexpr int kDeltas = 4000;
  // Starts at -1, so deltas 0 to 199 go out before anything is read: i = 199 gives 200, which
  // passes, and i = 200 gives 201, which waits.
  std::atomic<int> fast_seen{-1};
  on_runtime([&] {
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer pause(io_);
          for (int i = 0; i < kDeltas; ++i) {
            // Holding the sender within about 200 deltas of the fast client keeps that client far
            // inside the 1024 places of the broadcast, so only the slow one can lag.
            while (i - fast_seen.load() > 200) {
              pause.expires_after(1ms);
              co_await pause.async_wait(asio::use_awaitable);
            }
            deltas_.send(delta_line(std::to_string(i) + std::string(8000, '.')));
          }
        },
        asio::detached);
  });
  auto number = [](const std::string& l) {
    // stoi stops at the first character that is no digit, so "17...." reads as 17 despite the
    // padding.
    return std::stoi(l.substr(std::string(R"({"Delta":{"Notice":")").size()));
  };
  for (int i = 0; i < kDeltas; ++i) {
    auto l = fast.line();
    ASSERT_TRUE(l) << i;
    ASSERT_EQ(number(*l), i);
    fast_seen = i;
  }

  // The stalled client reads on: the deltas it was sent in order, then the fresh snapshot
  // (no notice this time), then whatever comes after it.
  int last = -1;
  bool resent = false;
  while (auto l = slow.line()) {
    if (l->starts_with(R"({"Snapshot":)")) {
      resent = true;
      break;
    }
    ASSERT_EQ(number(*l), last + 1);
    last = number(*l);
  }
  ASSERT_TRUE(resent);
  // The last 1024 of 4000 deltas begin at 2976, so the last one before the snapshot must lie ahead
  // of those the broadcast could still hold.
  EXPECT_LT(last, kDeltas - 1024);
  EXPECT_TRUE(logged("UI lagged "));
  EXPECT_TRUE(logged(" deltas, resending the snapshot"));

  // The fresh snapshot stands for everything sent so far, so the next line must be this new delta
  // and nothing from the old backlog.
  on_runtime([&] { deltas_.send(delta_line(std::to_string(kDeltas))); });
  auto next = slow.line();
  ASSERT_TRUE(next);
  EXPECT_EQ(number(*next), kDeltas);
}

TEST_F(Server, MetersAreWholeUntilWatchedAndPerformanceFlowsOnlyAfterWatchPerf) {
  Client c(port_);
  greeted(c);
  auto publish = [&](std::uint32_t clips) {
    // Both frames are set in one turn of the runtime thread, so the connection cannot run between
    // them.
    on_runtime([&] {
      auto f = std::make_shared<MetersFrame>();
      f->value.clips = clips;
      f->value.strips = {{proto::StripId{1}, {0.5f, 0.5f}}, {proto::StripId{2}, {0.25f, 0.25f}}};
      meters_->set(f);
      auto p = std::make_shared<PerfFrame>();
      p->value.p_cores = static_cast<std::uint8_t>(clips);
      perf_->set(p);
    });
  };

  publish(1);
  auto whole = c.line();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->starts_with(R"({"Meters":{"strips":[[1,[0.5,0.5]],[2,[0.25,0.25]]],)"))
      << *whole;
  EXPECT_FALSE(c.line(200ms));  // no performance frame without WatchPerf

  c.send("{\"WatchMeters\":{\"strips\":[2],\"connections\":[]}}\n\"WatchPerf\"\n");
  // With no answer to wait for, the pause gives the runtime time to read both lines before the
  // next frame.
  std::this_thread::sleep_for(100ms);  // the watch itself sends nothing
  publish(2);
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto l = c.line();
    ASSERT_TRUE(l);
    got.push_back(*l);
  }
  // The two frames may arrive in either order; sorted, "Meters" comes before "Perf".
  std::sort(got.begin(), got.end());
  EXPECT_TRUE(
      got[0].starts_with(R"({"Meters":{"strips":[[2,[0.25,0.25]]],"connections":[],"clips":2,)"))
      << got[0];
  EXPECT_TRUE(got[1].starts_with(R"({"Perf":{)")) << got[1];
  EXPECT_EQ(commands(), std::vector<std::string>{"WatchPerf"});  // never the meter watch
}

TEST_F(Server, CommandsPassInOrderAndOnlyAnErrorCountsAsADrop) {
  {
    Client clean(port_);
    greeted(clean);
    clean.send("\"ClearSolos\"\n{\"Seek\":3}\n\"AddLayer\"\n");
    clean.close_sending();
    EXPECT_FALSE(clean.line(2000ms));  // closed by the engine after the last line
  }
  {
    Client bad(port_);
    greeted(bad);
    // The second line has more text after a whole command, which ends the connection: a single
    // Rescan reaches the owner, and the line after it is not reported.
    bad.send("\"Rescan\"\n\"Rescan\" \"Rescan\"\n\"NeverSeen\"\n");
    EXPECT_FALSE(bad.line(2000ms));
  }
  // The client can see the close before the owner has counted the drop, so this waits up to 2
  // seconds, 200 times 10 ms.
  for (int i = 0; i < 200 && dropped_ == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(commands(), (std::vector<std::string>{"ClearSolos", "Seek", "AddLayer", "Rescan"}));
  EXPECT_EQ(dropped_, 1);
  EXPECT_TRUE(logged("disconnected"));
  EXPECT_TRUE(logged("dropped: trailing characters"));
}

}  // namespace
}  // namespace engine
