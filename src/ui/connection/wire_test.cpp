// The TCP writer against a loopback listener: a command whose line the engine would drop the
// connection over never leaves it, and the connection goes on; commands never wait for the
// engine to read, and a failed write ends the stream with its error.
#include "src/ui/connection/wire.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/connection/real_loop.hpp"

namespace ui::connection {
namespace {

using namespace std::chrono_literals;

task::Task<void> dial(std::uint16_t port, std::shared_ptr<wire::Conn>* out) {
  auto c = co_await wire::tcp(port)->connect();
  if (c) *out = *c;
}

TEST(Wire, ALineOverTheEnginesLimitIsNotWrittenAndTheConnectionGoesOn) {
  rx::bind_ui_thread();
  testing::RealLoop loop;
  task::set_loop(&loop);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::shared_ptr<wire::Conn> conn;
  task::spawn_detached(dial(ntohs(a.sin_port), &conn));
  ASSERT_TRUE(loop.run_until([&] { return conn != nullptr; }, 10s));
  const int engine = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(engine, 0);

  auto big = proto::check_testing::strip(2, std::string(2u << 20, 'x'));
  EXPECT_EQ(conn->send(proto::cmd::SetStrip{big}), std::nullopt);
  const proto::Command small = proto::cmd::SetStrip{proto::check_testing::strip(2, "Snare")};
  EXPECT_EQ(conn->send(small), std::nullopt);
  std::string want;
  proto::append_line(want, small);
  std::string got;
  char buf[4096];
  while (got.find('\n') == std::string::npos) {
    const ssize_t n = ::read(engine, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, want) << "only the small line arrives";
  conn->close();
  conn.reset();
  ::close(engine);
  ::close(listener);
  loop.run_for(10ms);
  task::set_loop(nullptr);
}

// A loopback listener whose accepted end plays the engine; the dialled connection on a real
// loop.
struct EngineEnd {
  testing::RealLoop loop;
  int listener = -1;
  int engine = -1;
  std::shared_ptr<wire::Conn> conn;

  EngineEnd() {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A fixed receive buffer (the accepted end takes it): no growth while nothing reads.
    const int small = 64 << 10;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    task::spawn_detached(dial(ntohs(a.sin_port), &conn));
    if (loop.run_until([&] { return conn != nullptr; }, 10s))
      engine = ::accept(listener, nullptr, nullptr);
  }
  ~EngineEnd() {
    if (conn) conn->close();
    conn.reset();
    if (engine >= 0) ::close(engine);
    ::close(listener);
    loop.run_for(10ms);
    task::set_loop(nullptr);
  }
};

// An engine that reads nothing for a while: every command is taken at once (none waits for
// the engine, none fails on a timeout), and once it reads they all arrive, whole and in order.
TEST(Wire, CommandsNeverWaitForTheEngineToRead) {
  EngineEnd t;
  ASSERT_GE(t.engine, 0);
  std::string want;
  for (int i = 0; i < 24; ++i) {  // some 20 MiB: far past what the sockets buffer
    const proto::Command c =
        proto::cmd::SetStrip{proto::check_testing::strip(2, std::string(900'000, 'a' + i))};
    proto::append_line(want, c);
    ASSERT_EQ(t.conn->send(c), std::nullopt) << i;
  }
  std::string got;
  std::vector<char> buf(1 << 16);
  while (got.size() < want.size()) {
    const ssize_t n = ::read(t.engine, buf.data(), buf.size());
    ASSERT_GT(n, 0);
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(got == want) << "the lines arrived changed";
  EXPECT_EQ(t.conn->write_failure(), std::nullopt);
}

// An engine that went away: the write fails, the stream ends, and the connection keeps the
// writer's error for the loop, with the commands it could not write counted as unsent.
TEST(Wire, AFailedWriteEndsTheStreamWithItsError) {
  EngineEnd t;
  ASSERT_GE(t.engine, 0);
  ::close(t.engine);
  t.engine = -1;
  const proto::Command c = proto::cmd::SetStrip{proto::check_testing::strip(2, "Snare")};
  bool ended = false;
  task::spawn_detached([](std::shared_ptr<wire::IncomingQueue> q, bool* out) -> task::Task<void> {
    while (co_await q->recv()) {
    }
    *out = true;
  }(t.conn->incoming(), &ended));
  // The first line may still go into the buffers before the engine's reset comes back.
  ASSERT_TRUE(t.loop.run_until(
      [&] {
        if (!t.conn->write_failure()) (void)t.conn->send(c);
        return t.conn->write_failure().has_value() && ended;
      },
      10s));
  EXPECT_GE(t.conn->unsent(), 1u);
  EXPECT_EQ(t.conn->send(c), t.conn->write_failure());
}

}  // namespace
}  // namespace ui::connection
