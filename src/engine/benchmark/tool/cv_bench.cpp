// cv-bench: runs the engine's benchmark from a terminal until the benchmark screens exist.
// It talks the line protocol to the engine on this machine, prints the run's progress, the
// closing notice and the result table, and exits 1 on a refusal or a stop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/engine/benchmark/tool/watch.hpp"
#include "src/proto/wire/engine_port.hpp"

namespace {

constexpr std::uint16_t kPort = proto::kEnginePort;

int connect_engine() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kPort);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP send may take only part of the line, so the loop goes on from the offset reached until the
// newline is out too. MSG_NOSIGNAL turns a write to a closed connection into an error return;
// without it SIGPIPE would end the process before main could print its message and return 1.
bool send_all(int fd, std::string line) {
  line += '\n';
  for (std::size_t off = 0; off < line.size();) {
    const ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using engine::benchmark::tool::Watch;
  std::string error;
  const auto ask = engine::benchmark::tool::parse_args({argv + 1, argv + argc}, error);
  // Bad arguments end with status 2 before any connection is tried, which keeps them apart from
  // the 1 of a refusal, a stop or a lost engine.
  if (!ask) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const int fd = connect_engine();
  if (fd < 0) {
    std::fprintf(stderr, "no engine on 127.0.0.1:%u: %s\n", kPort, std::strerror(errno));
    return 1;
  }
  Watch watch(*ask);
  std::string buf;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "the engine closed the connection\n");
      ::close(fd);
      return 1;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
    // One recv can bring several lines or stop in the middle of one. With "ab\ncd" in the buffer,
    // "ab" is handled and "cd" stays until a later recv brings its newline.
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
      // The view points into buf, so the line is erased only after on_line returns; the Step holds
      // strings of its own.
      const Watch::Step step = watch.on_line(std::string_view(buf).substr(0, nl));
      buf.erase(0, nl + 1);
      for (const auto& line : step.print) std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      // Commands go out before the exit check, because a cancel has its command and its exit
      // status in the same step.
      for (const auto& line : step.send)
        if (!send_all(fd, line)) {
          std::fprintf(stderr, "the engine closed the connection\n");
          ::close(fd);
          return 1;
        }
      if (step.exit) {
        ::close(fd);
        return *step.exit;
      }
    }
  }
}
