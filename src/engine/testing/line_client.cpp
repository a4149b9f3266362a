/*
 * Talks to the engine over a loopback TCP socket, collecting received bytes in a buffer and
 * cutting them into lines. Reads go through line(), which takes from the buffer first and polls
 * the socket only when no whole line is there. The end of the stream is noticed only by reading,
 * and stays noted. The free functions open a connection of their own for each call and read the
 * engine's greeting lines before anything else.
 */
#include "src/engine/testing/line_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "src/proto/wire/to_ui.hpp"

namespace engine::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

LineClient::LineClient(std::uint16_t port, Options options) {
  // The deadline is checked after a failed try, so a retry of 0 still makes one attempt.
  for (const auto until = Clock::now() + options.retry;;) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (options.receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                   sizeof options.receive_buffer);
    // Commands leave at once, as the engine's own lines do.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
    ::close(fd_);
    // Marks the client as unconnected and keeps the destructor from closing the descriptor again.
    // Each try takes a new socket.
    fd_ = -1;
    if (Clock::now() >= until) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

LineClient::~LineClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed connection an
    // error here instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LineClient::stop_sending() {
  ::shutdown(fd_, SHUT_WR);
}

std::optional<std::string> LineClient::line(milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
      scanned_ = 0;
      // A large snapshot line is often all that is buffered: handed over, not copied.
      if (nl + 1 == buf_.size()) {
        std::string out = std::exchange(buf_, {});
        out.pop_back();
        return out;
      }
      // With "ab\ncd\n" buffered, this returns "ab" and keeps "cd\n", which the next call hands
      // over whole by the branch above.
      std::string out = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return out;
    }
    scanned_ = buf_.size();
    // Checked after the buffer, so lines received before the close are still returned; an
    // unfinished last line is not.
    if (closed_ || fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
      closed_ = true;
    else
      buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool LineClient::closed_by_engine(milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (!closed_ && Clock::now() < until) {
    // line() would return a buffered line without touching the socket, so the buffer is emptied to
    // make it read on towards the close.
    buf_.clear();
    scanned_ = 0;
    line(std::chrono::duration_cast<milliseconds>(until - Clock::now()));
  }
  return closed_;
}

std::optional<proto::MixerState> snapshot(std::uint16_t port) {
  using namespace std::chrono_literals;
  LineClient c(port, {.retry = 10s});
  const auto hello = c.line();
  if (!hello || !hello->starts_with(R"({"Hello":)")) return std::nullopt;
  const auto line = c.line();
  if (!line) return std::nullopt;
  auto read = proto::read_to_ui(*line);
  if (!read) return std::nullopt;
  const auto* s = std::get_if<proto::to_ui::Snapshot>(&*read);
  if (!s || !s->state) return std::nullopt;
  return *s->state;
}

std::optional<std::string> LineClient::delta(milliseconds wait) {
  auto l = line(wait);
  while (l && l->starts_with(R"({"Delta":{"DiskFree")")) l = line(wait);
  return l;
}

bool send_line(std::string_view line, std::uint16_t port) {
  using namespace std::chrono_literals;
  LineClient c(port, {.retry = 10s});
  // Takes the Hello and the snapshot off the stream, so that delta() below reads what follows
  // them.
  if (!c.line() || !c.line()) return false;
  return c.send(std::string(line) + "\n") && c.delta().has_value();
}

}  // namespace engine::test
