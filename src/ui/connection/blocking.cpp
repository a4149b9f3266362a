// The engine stop for threads outside the UI loop (the menu-bar helper, the update
// installer): plain blocking sockets, nothing of the UI runtime.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "src/proto/wire/command.hpp"
#include "src/ui/connection/link.hpp"

namespace ui::connection {

namespace {
// Connects within `limit`; -1 when nothing answered.
int connect_within(std::uint16_t port, int limit_ms) {
  // Non-blocking only for the connect, so that poll can bound the wait by `limit_ms`. The flag is
  // taken off again before the socket is returned, because the caller counts on send and recv that
  // block.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // poll also reports a refused connection as ready, so SO_ERROR decides whether the connection
    // was made.
    if (errno != EINPROGRESS || ::poll(&p, 1, limit_ms) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
}  // namespace

void shut_down_blocking(std::uint16_t port) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLimit = std::chrono::seconds(4);
  const int fd = connect_within(port, 4000);
  if (fd < 0) return;
  std::string line;
  proto::append_line(line, proto::Command{proto::cmd::Shutdown{}});
  // send may take only part of the line; `done` marks where the next one goes on.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  // A recv gives up after 250 ms of silence, so the loop below gets back to its deadline; without
  // this a silent engine would hold the thread past the 4 s.
  timeval tv{0, 250000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    ::close(fd);
    return;
  }
  const auto until = Clock::now() + kLimit;
  std::vector<char> buf(65536);
  while (Clock::now() < until) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // The engine closing its end is taken as the sign that it has stopped. Whatever it sends
    // before that is read and thrown away.
    if (n == 0) {
      spdlog::info("engine shut down");
      ::close(fd);
      return;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  spdlog::warn("the engine did not shut down within 4s");
  ::close(fd);
}

}  // namespace ui::connection
