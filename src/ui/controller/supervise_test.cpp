// Unit supervision on its own io_context: restarts after every end with one error line, no
// start when the unit is dropped before its start delay, the end on a stop.

#include "src/ui/controller/supervise.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "src/engine/testing/log_capture.hpp"

namespace ui::controller {
namespace {

using namespace std::chrono_literals;

// Runs 1 and 2 return false and give the two "ended" lines, run 3 throws and gives the "died"
// line, and run 4 returns true, which ends the loop and lets io.run() return.
TEST(ControllerSupervise, RestartsAfterEveryEndUntilTheDriverStops) {
  engine::test::LogCapture log;
  asio::io_context io;
  // Must outlive the run: a sender that is gone counts as a stop and could end the loop at a
  // restart delay.
  task::WatchSender<void> stop;
  int starts = 0;
  asio::co_spawn(io,
                 keep_running(
                     "10.0.0.5", stop.subscribe(),
                     [&]() -> asio::awaitable<bool> {
                       ++starts;
                       if (starts == 3) throw std::runtime_error("boom");
                       co_return starts == 4;
                     },
                     SuperviseTimes{0ms, 1ms}),
                 asio::detached);
  io.run();
  EXPECT_EQ(starts, 4);
  EXPECT_EQ(log.count_at(spdlog::level::err, "controller 10.0.0.5: its session ended, restarting"),
            2u);
  EXPECT_EQ(
      log.count_at(spdlog::level::err, "controller 10.0.0.5: its task died, restarting: boom"), 1u);
}

// Destroying the sender inside the driver must count as a stop. The restart delay is an hour, so
// the wait can't be due as well, and a missed stop would hang the test instead of passing by
// chance.
TEST(ControllerSupervise, StopDuringTheRestartDelayEndsWithoutAStart) {
  asio::io_context io;
  std::optional<task::WatchSender<void>> stop;
  stop.emplace();
  int starts = 0;
  asio::co_spawn(io,
                 keep_running(
                     "10.0.0.5", stop->subscribe(),
                     [&]() -> asio::awaitable<bool> {
                       ++starts;
                       stop.reset();  // the unit is removed while its driver ends
                       co_return false;
                     },
                     SuperviseTimes{0ms, 1h}),
                 asio::detached);
  io.run();
  EXPECT_EQ(starts, 1);
}

TEST(ControllerSupervise, DroppedBeforeTheStartDelayNeverStarts) {
  engine::test::LogCapture log;
  asio::io_context io;
  std::optional<task::WatchSender<View>> view;
  view.emplace();
  auto receiver = view->subscribe();
  task::WatchSender<void> stop;
  auto stop_rx = stop.subscribe();
  // Sent after the subscription and before supervise() runs, so the first wait finds the signal
  // already there and returns without sitting out its hour. The driver is never made, so the empty
  // controller settings are never used and no line is logged.
  stop.send({});  // removed again
  task::ManualLoop loop;
  asio::co_spawn(
      io,
      supervise(settings::Controller{}, std::move(receiver), xtouch_ext::OutQueue::make(loop),
                std::move(stop_rx), SuperviseTimes{1h, 1h}),
      asio::detached);
  io.run();
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace ui::controller
