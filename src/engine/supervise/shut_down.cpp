/*
 * Asks the engine on a loopback port to shut down and waits, within limits, for it to close the
 * connection. The socket is non-blocking, so connecting, sending and reading all wait through
 * poll_for and none can hang on a silent peer. The close of the connection is the only sign taken
 * as success.
 */
#include "src/engine/supervise/shut_down.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "src/engine/supervise/log.hpp"

namespace ui::connection {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int poll_for(int fd, short events, milliseconds wait) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative timeout would make poll wait without end, so it is raised to 0.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long>(wait.count(), 0)));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Connected within the limit, or -1.
int connect_to(std::uint16_t port, milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (errno == EINPROGRESS && poll_for(fd, POLLOUT, limit) > 0) {
    // A socket also turns writable when its connect fails, so SO_ERROR decides which of the two
    // happened.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
  }
  ::close(fd);
  return -1;
}

// The limit applies to each wait for buffer space, not to the whole send.
bool send_all(int fd, std::string_view bytes, milliseconds limit) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && poll_for(fd, POLLOUT, limit) > 0) continue;
    return false;
  }
  return true;
}

}  // namespace

void shut_down_blocking() {
  shut_down_blocking(ShutDownLimits{});
}

void shut_down_blocking(const ShutDownLimits& limits) {
  const int fd = connect_to(limits.port, limits.connect);
  if (fd < 0) return;  // no engine to stop
  auto& log = engine::supervisor_log::target();
  if (send_all(fd, "\"Shutdown\"\n", limits.close)) {
    // What the engine still sends (deltas, its Stopping) is read and dropped until it
    // closes the connection.
    const auto until = Clock::now() + limits.close;
    for (;;) {
      // Rounds down, so less than a millisecond left already counts as time up.
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        log.warn("the engine did not shut down within {}",
                 engine::supervisor_log::duration_text(limits.close));
        break;
      }
      // With 600 ms to close and 50 ms per read, a wait is 50 ms until less than that remains,
      // then just the remainder. A wait that runs out only leads back to the deadline check.
      const int ready = poll_for(fd, POLLIN, std::min(left, limits.per_read));
      if (ready < 0) break;
      if (ready == 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) {
        log.info("engine shut down");
        break;
      }
      // A reset or other hard error ends the wait without a log line.
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  }
  ::close(fd);
}

}  // namespace ui::connection
