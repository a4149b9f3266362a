#pragma once
// The control task of one plug-in host process: the only writer of the host's standard input
// and the only reader of its standard output. It turns the pool's messages into protocol
// lines, pings the host every second, forwards what the host's members say to the owner, and
// when the link fails reports every attached member as gone, once, and ends.
//
// Full duplex: the host's lines are read while a write waits for pipe room. A host writing a
// large State while the engine writes a large Chain therefore never deadlocks both pipes into
// "its control pipe is full"; that reason is left for a host that really stopped reading.
//
// Runs on the owner's single-threaded io_context; no locks. Timers run on `CtlClock`, which
// tests move on by hand.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "src/shm/link.hpp"

namespace engine::sandbox {

// The monotonic clock plus an offset that only tests move.
struct CtlClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CtlClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
  // Tests only: moves the clock on. From then on the reactor looks at the timers at least
  // every millisecond, so a jump is seen without waiting for it.
  static void advance(duration d) noexcept;
  static bool moved() noexcept;
};
struct CtlWaitTraits {
  static CtlClock::duration to_wait_duration(const CtlClock::duration& d);
  static CtlClock::duration to_wait_duration(const CtlClock::time_point& t);
};
using CtlTimer = boost::asio::basic_waitable_timer<CtlClock, CtlWaitTraits>;

namespace ctl {
struct Attach {
  std::uint64_t member = 0;
  std::string shm;
  std::uint32_t strip = 0;
  std::uint32_t gather = 1;
};
struct Detach {
  std::uint64_t member = 0;
};
struct To {
  std::uint64_t member = 0;
  shm::ToHost msg;
};
struct Tempo {
  float bpm = 120.0f;
};
}  // namespace ctl
using Ctl = std::variant<ctl::Attach, ctl::Detach, ctl::To, ctl::Tempo>;

// Where everything from the host goes: the owner's inbox.
struct HostEvents {
  // A member's message, labelled with the strip it runs for.
  std::function<void(std::uint32_t strip, std::uint64_t member, shm::FromHost msg)> message;
  // The link failed: one call per member still attached.
  std::function<void(std::uint32_t strip, std::uint64_t member, const std::string& reason)> gone;
};

// The limits of the link; tests may shrink them.
struct ControlLimits {
  std::chrono::milliseconds tick{1000};
  std::chrono::milliseconds ping_wait{2000};
  std::chrono::milliseconds write_wait{2000};
  std::size_t max_line = 64u << 20;  // bytes, the newline included
};

class Control : public std::enable_shared_from_this<Control> {
 public:
  // Takes both descriptors (made non-blocking here; closed when the task ends).
  static std::shared_ptr<Control> start(const boost::asio::any_io_executor& ex, int host_stdin,
                                        int host_stdout, HostEvents events,
                                        ControlLimits limits = {});

  // Queues one message; never blocks. False once the task has ended, by this message's own
  // line failing to be written included (the message is dropped).
  bool send(Ctl msg);
  // Every sender is gone: the task ends without reporting anything.
  void close();

  bool ended() const { return ended_; }
  // Why the task ended; none while it runs or after a quiet end.
  const std::optional<std::string>& reason() const { return reason_; }
  std::uint64_t pings() const { return ping_counter_; }
  bool awaiting_pong() const { return outstanding_.has_value(); }

  Control(const boost::asio::any_io_executor& ex, int host_stdin, int host_stdout,
          HostEvents events, ControlLimits limits);

 private:
  void run();
  void arm_tick();
  void on_tick();
  void write(const shm::ToProcess& msg);
  void write_next();
  void read_more();
  void take(const char* data, std::size_t n);
  void on_line();
  void on_from(shm::from_process::From& from);
  void end(std::optional<std::string> reason);

  boost::asio::posix::stream_descriptor in_, out_;
  HostEvents events_;
  ControlLimits limits_;
  CtlTimer tick_, ping_deadline_, write_deadline_;
  CtlClock::time_point next_tick_;
  std::map<std::uint64_t, std::uint32_t> members_;
  std::deque<std::string> outq_;
  bool writing_ = false;
  std::uint64_t write_serial_ = 0;
  std::string line_;
  std::array<char, 8192> buf_{};
  std::uint64_t ping_counter_ = 0;
  std::optional<std::uint64_t> outstanding_;
  bool ended_ = false;
  std::optional<std::string> reason_;
};

}  // namespace engine::sandbox
