/*
 * Serialises work on ASIO drivers through a counter and a mutex, each a function-local static, so
 * one instance serves the whole process and exists from its first use. An open waits for the
 * counter to reach zero and blocks on the mutex only after that; this code only reads the counter.
 */
#include "src/engine/asio/driver_lock.hpp"

#include <spdlog/spdlog.h>

namespace engine::driver_lock {
namespace {
spdlog::logger& log() {
  const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}
}  // namespace

std::atomic<std::uint64_t>& pending_teardowns() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

std::mutex& driver_mutex() {
  static std::mutex m;
  return m;
}

std::unique_lock<std::mutex> lock_for_open(std::string_view device,
                                           const audio_io::WaitClock& clock) {
  if (pending_teardowns().load(std::memory_order_acquire) == 0) {
    std::unique_lock<std::mutex> lock(driver_mutex(), std::try_to_lock);
    if (lock.owns_lock()) return lock;
  }
  log().info("ASIO driver busy (open or teardown), waiting device={}", device);
  const std::uint64_t start = clock.now_ns();
  while (pending_teardowns().load(std::memory_order_acquire) != 0)
    clock.sleep_until(clock.now_ns() + kPollNs);
  std::unique_lock<std::mutex> lock(driver_mutex());
  // The wait is logged as 0 when the clock did not move on, since an unsigned difference below
  // zero would wrap.
  const std::uint64_t now = clock.now_ns();
  log().info("got the ASIO driver lock device={} waited_ms={}", device,
             now > start ? (now - start) / 1'000'000 : 0);
  return lock;
}

}  // namespace engine::driver_lock
