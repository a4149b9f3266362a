/*
 * Starts a unit's driver after a delay and runs it again whenever it ends or throws, until it
 * reports a stop or the stop signal arrives. Both delays go through one wait that the signal can
 * cut short. The coroutines run on the executor they are spawned on; Runtime provides one with its
 * own thread.
 */
#include "src/ui/controller/supervise.hpp"

#include <pthread.h>

#include <random>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ui::controller {

asio::awaitable<bool> stopped_within(task::WatchReceiver<void>& stop, std::chrono::milliseconds d) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, d);
  const auto deadline = timer->expiry();
  std::weak_ptr<asio::steady_timer> w = timer;
  // Registered before the first check, so a signal in between isn't missed. The wake may come from
  // another thread, and a timer isn't thread-safe, so the cancel is posted to the executor; the
  // weak pointer covers a wake after this wait has ended.
  stop.on_wake([ex, w] {
    asio::post(ex, [w] {
      if (auto t = w.lock()) t->cancel();
    });
  });
  for (;;) {
    const bool signalled = stop.changed() || stop.sender_gone();
    const bool due = asio::steady_timer::clock_type::now() >= deadline;
    if (signalled && due) {
      // Both ready at once: neither always wins.
      static thread_local std::minstd_rand rng(std::random_device{}());
      co_return rng() % 2 == 0;
    }
    if (signalled) co_return true;
    if (due) co_return false;
    timer->expires_at(deadline);
    // as_tuple turns the cancel into a result instead of an exception, and the loop then looks at
    // the signal and the clock again.
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

asio::awaitable<void> keep_running(std::string host, task::WatchReceiver<void> stop,
                                   std::function<asio::awaitable<bool>()> make,
                                   SuperviseTimes times) {
  for (;;) {
    try {
      if (co_await make()) co_return;
      spdlog::error("controller {}: its session ended, restarting", host);
    } catch (const std::exception& e) {
      spdlog::error("controller {}: its task died, restarting: {}", host, e.what());
    }
    // Stands outside the try because co_await isn't allowed in a catch handler.
    if (co_await stopped_within(stop, times.restart)) co_return;
  }
}

asio::awaitable<void> supervise(settings::Controller controller, task::WatchReceiver<View> view,
                                std::shared_ptr<xtouch_ext::OutQueue> out,
                                task::WatchReceiver<void> stop, SuperviseTimes times,
                                xtouch_ext::DriverOptions options) {
  if (co_await stopped_within(stop, times.start)) co_return;
  const std::string host = controller.host;
  co_await keep_running(
      host, stop.clone(),
      [&]() { return xtouch_ext::run(controller, view.clone(), out, stop.clone(), options); },
      times);
}

Runtime::Runtime() : work_(io_.get_executor()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "controllers");
    io_.run();
  });
}

Runtime::~Runtime() {
  // stop() makes run() return even with tasks pending. The join must follow, since destroying a
  // joinable thread terminates the process.
  work_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace ui::controller
