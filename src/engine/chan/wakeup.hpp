#pragma once
// A wake-up for one waiting task on the engine's runtime thread: the task polls its sources,
// and when none is ready it waits here until one of them calls notify (or a deadline).

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace engine {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& ex) : timer_(ex, Clock::time_point::max()) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Runtime thread only. Several notifications before the wait count as one.
  void notify() {
    if (flag_) return;
    flag_ = true;
    timer_.cancel();
  }

  // Returns at once after a notification since the last wait, else waits for one.
  asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }

  asio::awaitable<void> wait_until(Clock::time_point deadline) {
    if (!flag_) {
      timer_.expires_at(deadline);
      boost::system::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    flag_ = false;
  }

  asio::any_io_executor executor() { return timer_.get_executor(); }

 private:
  asio::steady_timer timer_;
  bool flag_ = false;
};

}  // namespace engine
