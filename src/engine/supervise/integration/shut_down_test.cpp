// Asking an engine to shut down, against a loopback stand-in for the engine's port.

#include "src/engine/supervise/shut_down.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace ui::connection {
namespace {

using namespace std::chrono_literals;

// The default logger's lines while it lives.
class Lines {
 public:
  // Works because the shut-down code logs to the default logger when no engine logger is
  // registered. The previous logger is saved before the body replaces it, so the destructor can
  // put it back.
  Lines() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink_));
  }
  ~Lines() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> all() const { return sink_->last_formatted(); }

 private:
  // Holds the last 100 lines, far more than the single one a case expects.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  std::shared_ptr<spdlog::logger> previous_;
};

// A listener on a free loopback port whose one connection `serve` handles.
class Stand {
 public:
  enum class Does { CloseAfterTheLine, ChatterThenClose, HoldOpen, Reset };

  // Binds with port 0, so the kernel picks a free port and getsockname reads it back. The socket
  // is listening before the constructor returns, so a client can connect at once, even if the
  // thread has not reached accept yet.
  explicit Stand(Does does) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, does] { serve(does); });
  }
  // The thread is joined before the listener is closed, since serve still uses fd_ in accept. A
  // client must have connected by then, or the join waits forever.
  ~Stand() {
    finish();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // What the client sent, once the connection is over.
  const std::string& finish() {
    // The join is what makes got_ readable here without a lock, as serve writes it on the other
    // thread. The joinable check lets the destructor run after a test has already called finish.
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void serve(Does does) {
    const int c = ::accept(fd_, nullptr, nullptr);
    char buf[256];
    // One recv may bring only part of the line, so the bytes are gathered until a newline arrives
    // or the client closes.
    while (got_.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got_.append(buf, n);
    }
    switch (does) {
      case Does::CloseAfterTheLine:
        break;
      case Does::ChatterThenClose: {
        const std::string line = "{\"Delta\":\"Stopping\"}\n";
        // 20000 lines of 21 bytes are 420000 bytes, more than the client takes in one read, so it
        // has to keep draining before it sees the close. MSG_NOSIGNAL keeps a client that left
        // early from ending the test process with SIGPIPE.
        for (int i = 0; i < 20000; ++i) ::send(c, line.data(), line.size(), MSG_NOSIGNAL);
        break;
      }
      case Does::HoldOpen:
        // Until the client gives up and closes its end.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        break;
      case Does::Reset: {
        // Lingering for zero seconds makes close send a reset, so the client's recv fails instead
        // of returning 0.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
    }
    ::close(c);
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string got_;
  std::thread thread_;
};

TEST(ShutDownBlocking, SendsShutdownAndWaitsForTheEngineToClose) {
  struct Case {
    const char* name;
    Stand::Does does;
    const char* logged;  // the one line, or none
  };
  const Case cases[] = {
      {"closes", Stand::Does::CloseAfterTheLine, "engine shut down"},
      {"sends on, then closes", Stand::Does::ChatterThenClose, "engine shut down"},
      {"never closes", Stand::Does::HoldOpen, "the engine did not shut down within 600ms"},
      {"resets", Stand::Does::Reset, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a line logged by one case cannot count for the next.
    Lines lines;
    const auto started = std::chrono::steady_clock::now();
    {
      Stand stand(c.does);
      // With HoldOpen the client wakes about every 50 ms and gives up at 600 ms, well inside the 3
      // s bound.
      shut_down_blocking({.port = stand.port(), .per_read = 50ms, .close = 600ms});
      EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    const auto all = lines.all();
    if (c.logged) {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_NE(all[0].find(c.logged), std::string::npos) << all[0];
    } else {
      // A reset is neither a clean close nor a timeout, so nothing may be logged.
      EXPECT_TRUE(all.empty());
    }
  }
}

TEST(ShutDownBlocking, TheLineIsTheShutdownCommand) {
  Stand stand(Stand::Does::CloseAfterTheLine);
  shut_down_blocking({.port = stand.port()});
  EXPECT_EQ(stand.finish(), "\"Shutdown\"\n");
}

TEST(ShutDownBlocking, NoEngineReturnsAtOnceAndSilently) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  Lines lines;
  const auto started = std::chrono::steady_clock::now();
  shut_down_blocking({.port = ntohs(a.sin_port)});
  // Loopback refuses a closed port immediately, so the connect limit is not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(lines.all().empty());
}

}  // namespace
}  // namespace ui::connection
