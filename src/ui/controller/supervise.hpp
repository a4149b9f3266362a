#pragma once
// Keeping one unit's driver running: the first start 400 ms after the unit is wanted, a
// restart 1 s after every end, until its stop signal.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "src/settings/settings.hpp"
#include "src/ui/controller/driver.hpp"
#include "src/uikit/task/watch.hpp"

namespace ui::controller {

namespace asio = boost::asio;

struct SuperviseTimes {
  std::chrono::milliseconds start{400};
  std::chrono::milliseconds restart{1000};
};

// Runs `make()`'s driver again after each end until it reports a stop (true) or the stop
// signal comes during a restart delay.
asio::awaitable<void> keep_running(std::string host, task::WatchReceiver<void> stop,
                                   std::function<asio::awaitable<bool>()> make,
                                   SuperviseTimes times = {});

asio::awaitable<void> supervise(settings::Controller controller, task::WatchReceiver<View> view,
                                std::shared_ptr<xtouch_ext::OutQueue> out,
                                task::WatchReceiver<void> stop, SuperviseTimes times = {},
                                xtouch_ext::DriverOptions options = {});

// Waits for `d` or the stop signal, whichever comes first; true when stopped.
asio::awaitable<bool> stopped_within(task::WatchReceiver<void>& stop, std::chrono::milliseconds d);

// The "controllers" thread: one io_context that runs every unit's tasks.
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace ui::controller
