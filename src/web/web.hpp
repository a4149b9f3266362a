// The web remote role: the browser application's files and a WebSocket relay per browser to
// the engine's line server, on port 27421, behind the host guard and the remote's limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <sys/types.h>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/proto/wire/engine_port.hpp"
#include "src/web/port.hpp"

namespace web {

struct Options {
  // Where to listen: the role binds 0.0.0.0:27421; tests and benchmarks loopback, port 0.
  boost::asio::ip::tcp::endpoint listen{boost::asio::ip::address_v4::any(), kPort};
  boost::asio::ip::tcp::endpoint engine{boost::asio::ip::address_v4::loopback(),
                                        proto::kEnginePort};
  std::string dir;     // the static folder
  bool child = false;  // started by the supervisor: restart and power-off go to standard output
  bool announce = true;
  // Limits; benchmarks lift them.
  int remotes = 8;
  double connects_capacity = 16, connects_rate = 5;
  double commands_capacity = 100, commands_rate = 20;
  double params_capacity = 500, params_rate = 500;
  double browser_rate = 1000, browser_burst = 2000;
  std::chrono::milliseconds ping_every{3000};
  std::chrono::milliseconds silent_after{15000};
  std::chrono::milliseconds write_limit{15000};
  // Where the restart and power-off words go (standard output in the role).
  std::function<bool(std::string_view line)> tell;
  // The port bound, once bound (port 0 in tests).
  std::function<void(std::uint16_t port)> bound;
  // Where the connections and the announcements run; none: where serve runs.
  std::optional<boost::asio::any_io_executor> sessions;
  // Where static files are read and the interfaces listed; none: a pool of serve's own.
  std::optional<boost::asio::any_io_executor> reads;
  // Called as each connection's session starts, on its thread (tests).
  std::function<void()> on_session;
  // Reads from an open static file as read(2) does; tests hold reads in it. None: read(2).
  std::function<ssize_t(int fd, void* buf, std::size_t n)> read_file;
  // Starts each of the runtime's threads, its workers and its reads' pool; none: a plain
  // thread. Tests make one fail to start.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Static files read at once; a further read waits for one of them to end.
inline constexpr int kReadPermits = 16;
// A read may block long (a slow disk): each permitted read gets a thread of its own, and one
// more keeps the interface listings going.
inline constexpr int kReadThreads = kReadPermits + 1;

// Threads below the console, each running `context` until it stops, started through `start`
// (none: plain threads). A start that fails stops the context and joins the threads started,
// then throws. The destructor stops the context and joins every thread: a thread left joinable
// would end the process, one left running would hold the role up.
class Runners {
 public:
  using Start = std::function<std::thread(std::function<void()>)>;
  Runners(boost::asio::io_context& context, int count, const Start& start);
  ~Runners();
  Runners(const Runners&) = delete;
  Runners& operator=(const Runners&) = delete;

 private:
  void stop();
  boost::asio::io_context& context_;
  std::vector<std::thread> threads_;
};

// The file reads' pool: kReadThreads below the console on a context of its own, kept running
// until the pool goes; its threads stop and join before the context goes.
struct ReadPool {
  explicit ReadPool(const Runners::Start& start) : threads(context, kReadThreads, start) {}
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy{
      context.get_executor()};
  Runners threads;
};

// Writes "restart" or "power-off" for the supervisor: 204, 503 outside supervision, 500 when
// the write failed.
int tell_supervisor(const Options& o, std::string_view word);

// Binds (11 attempts, 300 ms apart) and serves for good; returns 3 when the port stays taken.
boost::asio::awaitable<int> serve(Options options);

// The role's runtime: serve and its accept loop on the calling thread, at its priority, every
// connection and the announcements on two workers below the console, and the file reads on a
// pool of kReadThreads below it too. Returns serve's status, or 0 when `main` is stopped. Throws
// when a thread cannot start (before serve, the ones started stopped and joined first), or what
// serve throws.
int serve_on_workers(Options options, boost::asio::io_context& main);

// The role: child mode, the runtime, serve. Returns the exit status.
int run(bool child);
// The runtime and serve with the role's options chosen: serve's status, or 1 with the error
// "web: no runtime: " and the failure when the runtime cannot be built.
int run(Options options);

// Sets the calling thread below the console's audio in scheduling (nice 10).
void below_the_console();

// The web remote's icon: a 1024 x 1024 8-bit RGBA PNG.
const std::string& icon_png();
// The manifest text.
std::string_view manifest();

}  // namespace web
