#pragma once
// One network MIDI session task: binds a pair of UDP sockets, invites a device (or waits to
// be invited), keeps the clock synchronised, watches for silence, sends the caller's MIDI and
// hands received MIDI to the caller; after any failure it pauses and starts again, until its
// stop token is cancelled. Callers talk to it through a Session handle from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <concurrentqueue/concurrentqueue.h>
#include <tl/expected.hpp>

#include "rtpmidi/src/packets.hpp"

namespace rtpmidi {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

// An eventfd that wakes the task from any thread, without locks or waiting.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  void notify() const;
  void drain() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The cancellation token; copies share one state.
class Stop {
 public:
  explicit Stop(std::shared_ptr<Wake> wake = std::make_shared<Wake>());
  void cancel() const;
  bool cancelled() const;
  const std::shared_ptr<Wake>& wake() const { return wake_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<Wake> wake_;
};

// The unbounded many-producer queue of command lists; the task is its one consumer.
class Queue {
 public:
  explicit Queue(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}
  bool push(Bytes list);
  bool pop(Bytes& list) { return q_.try_dequeue(list); }
  bool waiting() const { return q_.size_approx() > 0; }
  void discard();
  void close() { closed_.store(true); }

 private:
  moodycamel::ConcurrentQueue<Bytes> q_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<Wake> wake_;
};

// What bye_now sends: the control socket (shared with the task), the peer's control address,
// the BY packet.
struct Goodbye {
  std::shared_ptr<udp::socket> socket;
  udp::endpoint to;
  Bytes packet;
};
struct ByeSlot {
  std::mutex mutex;
  std::optional<Goodbye> bye;
};
void set_bye(ByeSlot& slot, std::optional<Goodbye> bye);

struct Hooks {
  std::string name = "Corvalune";
  std::chrono::milliseconds tick{500};
  std::chrono::milliseconds silence{2000};
  std::chrono::milliseconds invite_every{250};
  std::chrono::milliseconds retry{250};
  bool bye_first = true;
  MidiFn on_midi = [](std::span<const std::uint8_t>) {};
  std::function<void(bool, std::string)> on_status = [](bool, const std::string&) {};
};

using Resolved = tl::expected<std::vector<asio::ip::address>, std::string>;
using Resolver = std::function<Resolved(const std::string& host, std::uint16_t port)>;

// The clock of the listening mode's rules and the period of its tick.
struct ListenClock {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  Clock::duration tick = std::chrono::seconds(5);
};

namespace target {
// Invite `host` at its control port `port` (data port port + 1, held at 65535). An empty
// resolver uses the system's.
struct Connect {
  std::string host;
  std::uint16_t port = 5004;
  Resolver resolve;
};
// Wait to be invited on the local control port `port`.
struct Listen {
  std::uint16_t port = 5004;
  ListenClock clock;
};
}  // namespace target
using Target = std::variant<target::Connect, target::Listen>;

// One attempt's sockets and counters.
struct Link {
  std::unique_ptr<udp::socket> data;
  std::shared_ptr<udp::socket> ctl;
  Counters c;

  // Port 0 takes any free adjacent pair.
  static tl::expected<Link, std::string> bind(const asio::any_io_executor& ex, std::uint16_t port);
  // The session clock from `start` on the monotonic clock.
  static std::uint64_t now(Clock::time_point start);
  Bytes rtp(std::span<const std::uint8_t> list) { return rtpmidi::rtp(c, list, now(c.start)); }
  void deliver(const MidiFn& on_midi, std::span<const std::uint8_t> packet) {
    rtpmidi::deliver(c, on_midi, packet);
  }
};

// A receive's outcome: an error text, nothing (the system reported a connection reset, or
// nothing was there), or the datagram's length.
tl::expected<std::optional<std::size_t>, std::string> received(const boost::system::error_code& ec,
                                                               std::size_t n);

// Sends IN up to five times, `every` apart, until the peer answers with our token: its SSRC
// and name, or the error text.
asio::awaitable<tl::expected<std::pair<std::uint32_t, std::string>, std::string>> invite(
    udp::socket& socket, udp::endpoint to, std::string name, std::uint32_t token,
    std::uint32_t ssrc, std::chrono::milliseconds every, Stop stop);

// The task body; returns once `stop` is cancelled.
asio::awaitable<void> run(Hooks hooks, Target target, std::shared_ptr<Queue> queue,
                          std::shared_ptr<std::atomic<bool>> connected,
                          std::shared_ptr<ByeSlot> bye, Stop stop);

// The caller's handle.
class Session {
 public:
  Session(Stop stop, std::shared_ptr<Queue> out, std::shared_ptr<std::atomic<bool>> connected,
          std::shared_ptr<ByeSlot> bye)
      : stop_(std::move(stop)), out_(std::move(out)), connected_(std::move(connected)),
        bye_(std::move(bye)) {}

  // Makes the queue, token, flag and slot, starts `run` on `ex` detached, returns the handle.
  static Session spawn(const asio::any_io_executor& ex, Hooks hooks, Target target);

  // Queues the MIDI of `midi` as one data packet; false when refused. Never waits.
  bool send(std::span<const std::uint8_t> midi) const;
  // Sends the stored BY at once, at most once, without waiting.
  void bye_now() const;
  bool connected() const { return connected_->load(std::memory_order_relaxed); }
  const Stop& stop() const { return stop_; }

 private:
  Stop stop_;
  std::shared_ptr<Queue> out_;
  std::shared_ptr<std::atomic<bool>> connected_;
  std::shared_ptr<ByeSlot> bye_;
};

}  // namespace rtpmidi
