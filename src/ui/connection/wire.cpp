#include "src/ui/connection/wire.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "src/uikit/rx/log.hpp"

namespace ui::connection::wire {

namespace {

std::string os_error(int e) {
  return std::strerror(e);
}

class TcpConn final : public Conn {
 public:
  explicit TcpConn(int fd) : fd_(fd), in_(IncomingQueue::make(task::loop())) {
    reader_ = std::thread([this, q = in_] { read_loop(q); });
    writer_ = std::thread([this] { write_loop(); });
  }
  ~TcpConn() override {
    close();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

  // Queues the line for the writer thread: a command never waits for the engine to read.
  std::optional<std::string> send(const proto::Command& command) override {
    std::string line;
    line.reserve(128);
    proto::append_line(line, command);
    if (line.size() > kMaxCommandLine) {
      rx::log(rx::Level::Error,
              fmt::format("not sent: a command line of {} bytes is over the engine's 1 MiB limit",
                          line.size()));
      return std::nullopt;
    }
    std::lock_guard lock(write_mutex_);
    if (write_error_) return write_error_;
    if (writer_stop_) return std::string("the connection is closed");
    lines_.push_back(std::move(line));
    write_ready_.notify_one();
    return std::nullopt;
  }

  std::optional<std::string> write_failure() const override {
    std::lock_guard lock(write_mutex_);
    return write_error_;
  }

  std::size_t unsent() const override {
    std::lock_guard lock(write_mutex_);
    return lines_.size() + lost_;
  }

  const std::shared_ptr<IncomingQueue>& incoming() const override { return in_; }

  void close() override {
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard lock(write_mutex_);
      writer_stop_ = true;
    }
    write_ready_.notify_one();
    // Wakes the reader out of its read and the writer out of a write the engine does not
    // take; the queue refuses what the reader still sends.
    in_->close();
    ::shutdown(fd_, SHUT_RDWR);
    if (writer_.joinable()) writer_.join();
  }

 private:
  // One line after the other, in order. A failed write ends the connection: the reader sees
  // the stream end, and the loop finds the error here.
  void write_loop() {
    std::unique_lock lock(write_mutex_);
    for (;;) {
      write_ready_.wait(lock, [&] { return writer_stop_ || !lines_.empty(); });
      if (writer_stop_) return;
      const std::string line = std::move(lines_.front());
      lines_.pop_front();
      lock.unlock();
      const std::optional<std::string> err = write_all(line);
      lock.lock();
      if (!err) continue;
      ++lost_;
      if (!writer_stop_) {
        write_error_ = err;
        ::shutdown(fd_, SHUT_RDWR);
      }
      return;
    }
  }

  // Waits as long as the engine takes to read: no timeout.
  std::optional<std::string> write_all(const std::string& line) const {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) return std::string("write zero");
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

  void read_loop(const std::shared_ptr<IncomingQueue>& q) {
    std::string buf;
    std::size_t scanned = 0;
    bool failed = false;  // after one unusable line the rest of the stream is read and dropped
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (failed) continue;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (;;) {
        const std::size_t lf = buf.find('\n', scanned);
        if (lf == std::string::npos) {
          scanned = buf.size();
          if (buf.size() >= kMaxLine) {
            failed = true;
            buf = std::string();
            if (!q->push(read_item({}, false))) return;
          }
          break;
        }
        if (lf + 1 > kMaxLine) {
          failed = true;
          buf = std::string();
          if (!q->push(read_item({}, false))) return;
          break;
        }
        Incoming item = read_item(std::string_view(buf).substr(0, lf + 1), true);
        failed = std::holds_alternative<Unreadable>(item);
        if (!q->push(std::move(item))) return;
        buf.erase(0, lf + 1);
        scanned = 0;
        if (failed) {
          buf = std::string();
          break;
        }
      }
    }
    // The stream ended inside a line.
    if (!failed && !buf.empty()) q->push(read_item(buf, false));
    q->close();
  }

  int fd_;
  std::shared_ptr<IncomingQueue> in_;
  std::thread reader_;
  bool closed_ = false;
  // The writer's: lines not yet written, why writing stopped, and how many it lost.
  mutable std::mutex write_mutex_;
  std::condition_variable write_ready_;
  std::deque<std::string> lines_;
  std::optional<std::string> write_error_;
  std::size_t lost_ = 0;
  bool writer_stop_ = false;
  std::thread writer_;
};

using Dialed = tl::expected<int, std::string>;

// Blocking connect with a deadline, for the dial thread.
Dialed dial(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return tl::unexpected(os_error(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto fail = [&](std::string text) {
    ::close(fd);
    return tl::unexpected(std::move(text));
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return fail(os_error(errno));
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, 1000);
    while (r < 0 && errno == EINTR);
    if (r == 0) return fail("connection timed out");
    int err = 0;
    socklen_t len = sizeof err;
    if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return fail(os_error(errno));
    if (err != 0) return fail(os_error(err));
  }
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return fail(os_error(errno));
  // Back to blocking for the reader and the writer threads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The dial thread lives in the connecting task's frame: a cancelled attempt waits for it (at
// most the 1 s deadline) and closes what it made.
struct Dial {
  std::shared_ptr<task::CrossQueue<Dialed>> q = task::CrossQueue<Dialed>::make(task::loop());
  std::thread th;
  explicit Dial(std::uint16_t port) {
    th = std::thread([q = q, port] { q->push(dial(port)); });
  }
  ~Dial() {
    th.join();
    if (auto left = q->try_recv(); left && *left) ::close(**left);
  }
};

class Tcp final : public Transport {
 public:
  explicit Tcp(std::uint16_t port) : port_(port) {}
  task::Task<tl::expected<std::shared_ptr<Conn>, std::string>> connect() override {
    return attempt(port_);
  }

 private:
  static task::Task<tl::expected<std::shared_ptr<Conn>, std::string>> attempt(std::uint16_t port) {
    Dial d(port);
    std::optional<Dialed> got = co_await d.q->recv();
    if (!got) co_return tl::unexpected(std::string("connect abandoned"));
    if (!*got) co_return tl::unexpected(std::move(got->error()));
    co_return std::shared_ptr<Conn>(std::make_shared<TcpConn>(**got));
  }
  std::uint16_t port_;
};

}  // namespace

std::shared_ptr<Transport> tcp(std::uint16_t port) {
  return std::make_shared<Tcp>(port);
}

}  // namespace ui::connection::wire
