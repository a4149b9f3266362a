#pragma once
// One X-Touch Extender unit's driver: its network MIDI session, its own engine link and its
// surface, run as one coroutine on the "controllers" io_context thread. It meets the window
// only through the view watch (in), the request queue (out) and the stop watch.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "rtpmidi/src/session.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/engine_port.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/controller/surface.hpp"
#include "src/ui/controller/view.hpp"
#include "src/uikit/task/cross_queue.hpp"
#include "src/uikit/task/watch.hpp"

namespace ui::controller::xtouch_ext {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// MIDI waiting for the unit: fader positions and scribble cells are coalesced in place.
class Outbox {
 public:
  void put(Bytes m);
  // Up to `n` messages from the front.
  std::vector<Bytes> take(std::size_t n);
  void clear() { q_.clear(); }
  std::size_t size() const { return q_.size(); }

 private:
  std::deque<Bytes> q_;
};

// Which session status texts are reported: each new one, but not an inviting text that
// follows a failure text (a unit that stays off alternates the two).
class StatusFilter {
 public:
  bool report(bool up, const std::string& text);

 private:
  std::string last_;
};

// What the link's reader delivers: a message, or the text of the line it could not read.
using ReadResult = std::variant<proto::ToUi, std::string>;

// The driver's time: the steady clock, or a test's manual clock, which is told when the driver
// goes idle until an instant and is given the way to wake it when the time moves.
class DriverClock {
 public:
  virtual ~DriverClock() = default;
  virtual Instant now() = 0;
  virtual bool manual() const { return false; }
  // Manual clocks: the driver waits for `at` (or any other source); `wake` wakes it from any
  // thread.
  virtual void idle(Instant at, std::function<void()> wake) {
    (void)at;
    (void)wake;
  }
};

// One live engine link. Dropping it aborts the reader and shuts the write side down.
class Link {
 public:
  struct Shared;
  Link(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Link(Link&&) = default;
  Link& operator=(Link&&) = default;
  ~Link();
  std::shared_ptr<Shared> shared_;
};

// Opens a link within 1 s (none on any failure, nothing logged); the reader starts at once.
// `on_read` is woken (on the link's executor) whenever a result is queued or the reader ends.
asio::awaitable<std::optional<Link>> connect(tcp::endpoint to, std::function<void()> on_read = {});
// Writes one command as one line within 200 ms of `clock` (none: the steady clock).
asio::awaitable<std::error_code> send(Link& link, const proto::Command& command,
                                      DriverClock* clock = nullptr);
// The queued read results, without waiting; `ended` once the reader is done and all were taken.
std::vector<ReadResult> take_results(Link& link, bool& ended);

// The process-wide list of running sessions: their goodbyes go out at exit.
void bye_all();
class Live {
 public:
  explicit Live(rtpmidi::Session s);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  const rtpmidi::Session& session() const { return *session_; }

 private:
  std::shared_ptr<rtpmidi::Session> session_;
};

struct DriverOptions {
  tcp::endpoint engine{asio::ip::address_v4::loopback(), proto::kEnginePort};
  std::uint16_t unit_port = 5004;
  std::shared_ptr<DriverClock> clock;  // none: the steady clock
  // Told each message as it is handed to the unit's session, on the driver's thread.
  std::function<void(const Bytes&)> on_send;
};

using OutQueue = task::CrossQueue<Out>;

// Drives the unit until stopped (true) or until its session task is gone (false).
asio::awaitable<bool> run(settings::Controller controller, task::WatchReceiver<View> view,
                          std::shared_ptr<OutQueue> out, task::WatchReceiver<void> stop,
                          DriverOptions options = {});

}  // namespace ui::controller::xtouch_ext
