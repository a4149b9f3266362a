/*
 * Runs one host link as chains of asynchronous callbacks: a repeating tick that sends pings, a
 * queue that writes one line at a time, a read loop that cuts bytes into lines, and deadlines that
 * watch pings and writes. Messages go from send through write into the queue; incoming bytes go
 * through take, on_line and on_from to the owner's callback. The paths share ended_, and link
 * failures meet in end, which acts once. Each callback holds a shared pointer to the task, so the
 * object lives until the last one has run.
 */
#include "src/engine/sandbox/control.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "src/engine/sandbox/log.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/proto/records/strip/cap_menu.hpp"
#include "src/serde/api.hpp"

namespace engine::sandbox {

namespace asio = boost::asio;

namespace {
std::atomic<CtlClock::rep> g_offset{0};
std::atomic<bool> g_moved{false};

int non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}
}  // namespace

CtlClock::time_point CtlClock::now() noexcept {
  return time_point(std::chrono::steady_clock::now().time_since_epoch() +
                    duration(g_offset.load(std::memory_order_relaxed)));
}

// Even a step of zero counts as moved, which lets a test switch on the short waits before any
// timer is set.
void CtlClock::advance(duration d) noexcept {
  g_moved.store(true, std::memory_order_relaxed);
  g_offset.fetch_add(d.count(), std::memory_order_relaxed);
}

bool CtlClock::moved() noexcept {
  return g_moved.load(std::memory_order_relaxed);
}

// The timer checks its expiry against CtlClock after each wait, so a shortened wait only makes it
// look again and does not make it fire early.
CtlClock::duration CtlWaitTraits::to_wait_duration(const CtlClock::duration& d) {
  return CtlClock::moved() ? std::min<CtlClock::duration>(d, std::chrono::milliseconds(1)) : d;
}

CtlClock::duration CtlWaitTraits::to_wait_duration(const CtlClock::time_point& t) {
  return to_wait_duration(t - CtlClock::now());
}

Control::Control(const asio::any_io_executor& ex, int host_stdin, int host_stdout,
                 HostEvents events, ControlLimits limits)
    : in_(ex, non_blocking(host_stdin)),
      out_(ex, non_blocking(host_stdout)),
      events_(std::move(events)),
      limits_(limits),
      tick_(ex),
      ping_deadline_(ex),
      write_deadline_(ex) {}

std::shared_ptr<Control> Control::start(const asio::any_io_executor& ex, int host_stdin,
                                        int host_stdout, HostEvents events, ControlLimits limits) {
  auto c = std::make_shared<Control>(ex, host_stdin, host_stdout, std::move(events), limits);
  // Only after make_shared: the callbacks armed by run need shared_from_this, which fails before a
  // shared pointer owns the object.
  c->run();
  return c;
}

void Control::run() {
  next_tick_ = CtlClock::now() + limits_.tick;
  arm_tick();
  read_more();
}

bool Control::send(Ctl msg) {
  if (ended_) return false;
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ctl::Attach>) {
          // The map changes before the line is written, so if writing fails, a member just
          // attached is reported gone and one just detached is not.
          members_[m.member] = m.strip;
          write(shm::to_process::Attach{m.member, m.shm, m.gather});
        } else if constexpr (std::is_same_v<M, ctl::Detach>) {
          members_.erase(m.member);
          write(shm::to_process::Detach{m.member});
        } else if constexpr (std::is_same_v<M, ctl::To>) {
          write(shm::to_process::To{m.member, std::move(m.msg)});
        } else {
          write(shm::to_process::Tempo{{m.bpm}});
        }
      },
      msg);
  return !ended_;  // a line that could not be written ends the task: the message is lost
}

void Control::close() {
  end(std::nullopt);
}

void Control::arm_tick() {
  tick_.expires_at(next_tick_);
  tick_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec && !self->ended_) self->on_tick();
  });
}

void Control::on_tick() {
  next_tick_ += limits_.tick;  // on a grid from the start, however late this tick ran
  arm_tick();
  // One ping at a time. With the default limits a ping sent at 1 s makes the tick at 2 s pass, and
  // silence until 3 s ends the link.
  if (outstanding_) return;
  ++ping_counter_;
  outstanding_ = ping_counter_;
  ping_deadline_.expires_after(limits_.ping_wait);
  ping_deadline_.async_wait(
      [self = shared_from_this(), n = ping_counter_](const boost::system::error_code& ec) {
        // A deadline that already came due cannot be cancelled, so its number is compared: a late
        // callback for ping 1 must not end the link during ping 2.
        if (!ec && !self->ended_ && self->outstanding_ == n) self->end("no answer to a ping");
      });
  write(shm::to_process::Ping{ping_counter_});
}

void Control::write(const shm::ToProcess& msg) {
  std::string line;
  line.reserve(128);
  try {
    serde::append_json(line, msg);
  } catch (const std::exception& e) {
    end(std::string(e.what()));
    return;
  }
  line += '\n';
  outq_.push_back(std::move(line));
  // A write under way picks this line up when it finishes; starting a second one could mix the
  // bytes of two lines.
  if (!writing_) write_next();
}

void Control::write_next() {
  if (ended_ || outq_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  const std::uint64_t serial = ++write_serial_;
  write_deadline_.expires_after(limits_.write_wait);
  write_deadline_.async_wait(
      [self = shared_from_this(), serial](const boost::system::error_code& ec) {
        if (!ec && !self->ended_ && self->writing_ && self->write_serial_ == serial)
          self->end("its control pipe is full");
      });
  asio::async_write(in_, asio::buffer(outq_.front()),
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                      if (self->ended_) return;
                      self->write_deadline_.cancel();
                      if (ec) {
                        self->end(ec.message());
                        return;
                      }
                      // Popped only now, as the write reads from this string; lines appended to
                      // the deque meanwhile do not move it.
                      self->outq_.pop_front();
                      self->write_next();
                    });
}

void Control::read_more() {
  out_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](
                                               const boost::system::error_code& ec, std::size_t n) {
    if (self->ended_) return;
    if (ec == asio::error::eof) {
      self->end("control pipe closed");
      return;
    }
    if (ec) {
      self->end(ec.message());
      return;
    }
    self->take(self->buf_.data(), n);
    if (!self->ended_) self->read_more();
  });
}

void Control::take(const char* data, std::size_t n) {
  // One read may bring several lines or a fragment, and a callback reached from on_line may end
  // the task between two of them.
  while (n > 0 && !ended_) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    // With a limit of 1 MiB, 1048575 bytes and a newline pass, while 1048576 bytes without one
    // fail.
    const std::size_t part = nl ? static_cast<std::size_t>(nl - data) : n;
    // A line may take max_line bytes with its newline; reaching that without one ends the link.
    if (nl ? line_.size() + part + 1 > limits_.max_line : line_.size() + part >= limits_.max_line) {
      end("a line over " + std::to_string(limits_.max_line >> 20) + " MiB");
      return;
    }
    line_.append(data, part);
    if (!nl) return;
    on_line();
    data += part + 1;
    n -= part + 1;
  }
}

void Control::on_line() {
  auto parsed = shm::read_from_process(line_);
  line_.clear();
  if (line_.capacity() > 65536) {
    line_.shrink_to_fit();
    line_.reserve(65536);
  }
  if (!parsed) return;  // malformed input never ends the link
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, shm::from_process::Pong>) {
          // A pong with another number is ignored and leaves the deadline running.
          if (outstanding_ == m.n) {
            outstanding_.reset();
            ping_deadline_.cancel();
          }
        } else if constexpr (std::is_same_v<M, shm::from_process::Log>) {
          std::string text = m.text;
          proto::to_one_line(text, 400);
          std::string strips;
          for (const auto& [member, strip] : members_)
            strips += (strips.empty() ? "" : ",") + std::to_string(strip);
          sandbox_log().info("sandbox: {} strips=[{}]", text, strips);
        } else {
          on_from(m);
        }
      },
      *parsed);
}

void Control::on_from(shm::from_process::From& from) {
  const auto it = members_.find(from.member);
  if (it == members_.end()) return;  // a member not (or no longer) attached
  const std::uint32_t strip = it->second;
  if (auto* r = std::get_if<shm::from_host::Running>(&from.msg)) {
    // At most five values are kept, none above the latency: 10, 900, 20, 30, 40, 50 with latency
    // 100 become 10, 100, 20, 30, 40.
    if (r->after.size() > 5) r->after.resize(5);
    for (auto& a : r->after) a = std::min(a, r->latency);
  } else if (auto* e = std::get_if<shm::from_host::EditorOpened>(&from.msg)) {
    sandbox_log().info("embedded editor opened strip={} slot={} ms={}", strip, e->slot, e->ms);
    return;
  } else if (auto* menu = std::get_if<shm::from_host::Menu>(&from.msg)) {
    std::size_t budget = 400;
    proto::cap_menu::walk(menu->items, 0, budget);
    // Infinite or NaN positions become 0, since clamp would let NaN through; -3e7 becomes
    // -1000000.
    for (float* v : {&menu->at.first, &menu->at.second})
      *v = std::isfinite(*v) ? std::clamp(*v, -1000000.0f, 1000000.0f) : 0.0f;
  }
  if (events_.message) events_.message(strip, from.member, std::move(from.msg));
}

void Control::end(std::optional<std::string> reason) {
  if (ended_) return;
  // Set before the callbacks: one that calls send gets false and cannot change members_ under the
  // loop, and one that calls close returns at once.
  ended_ = true;
  reason_ = reason;
  if (reason && events_.gone)
    for (const auto& [member, strip] : members_) events_.gone(strip, member, *reason);
  boost::system::error_code ignored;
  // Pending operations still call back after this, find ended_ set and do nothing.
  tick_.cancel();
  ping_deadline_.cancel();
  write_deadline_.cancel();
  in_.close(ignored);  // the host's standard input closes: it exits
  out_.close(ignored);
  outq_.clear();
  writing_ = false;
}

}  // namespace engine::sandbox
