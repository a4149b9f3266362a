// The TCP writer against a loopback listener: a command whose line the engine would drop the
// connection over never leaves it, and the connection goes on.
#include "src/ui/connection/wire.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace
}  // namespace ui::connection
