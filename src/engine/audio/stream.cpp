/*
 * Keeps a process-wide count of unfinished stream teardowns per device, and builds the worker
 * pools. The counts sit in one map behind one mutex: begin_teardown raises a device's count,
 * end_teardown lowers it and wakes the waiters, and wait_for_teardowns blocks while the device has
 * an entry. A begin must come before the wait meant to see it, or that wait returns at once. Both
 * pool builders hand the pool a setup step that gives a worker its scheduling.
 */
#include "src/engine/audio/stream.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "platform/audio/promote.hpp"

namespace engine::audio {
namespace {

struct Teardowns {
  std::mutex m;
  std::condition_variable cv;
  // Holds a device only while its count is above zero, so presence alone means busy.
  std::map<std::string, std::uint64_t, std::less<>> pending;
};

// Never destroyed: detached drop threads may still end their teardowns at exit.
Teardowns& teardowns() {
  static Teardowns* t = new Teardowns;
  return *t;
}

}  // namespace

void begin_teardown(const std::string& device) {
  auto& t = teardowns();
  std::lock_guard lock(t.m);
  ++t.pending[device];
}

void end_teardown(const std::string& device) {
  auto& t = teardowns();
  {
    std::lock_guard lock(t.m);
    const auto it = t.pending.find(device);
    if (it == t.pending.end()) return;
    // Two begins make 2: the first end leaves 1 and waiters stay blocked, the second erases the
    // entry.
    if (--it->second == 0) t.pending.erase(it);
  }
  // Devices share one condition variable, so all waiters wake and each checks its own device.
  t.cv.notify_all();
}

void wait_for_teardowns(std::string_view device) {
  auto& t = teardowns();
  const auto busy = [&] { return t.pending.find(device) != t.pending.end(); };
  {
    std::lock_guard lock(t.m);
    if (!busy()) return;
  }
  audio_log().info("waiting for the device's last streams to close device={}", device);
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(t.m);
    // The lock was released for logging; the predicate is tested before sleeping, so a teardown
    // that ended meanwhile is not missed.
    t.cv.wait(lock, [&] { return !busy(); });
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  audio_log().info("the device's last streams closed device={} waited_ms={}", device,
                   waited.count());
}

Result<std::shared_ptr<audio_io::Device>> find_device(std::string_view id) {
  return audio_io::find_device(id);
}

std::unique_ptr<pool::Pool> new_pool(std::string_view name, std::size_t workers,
                                     std::uint32_t frames, std::uint32_t rate,
                                     const rt::Clock& clock) {
  if (workers == 0) return nullptr;
  (void)name;  // Linux has no device workgroups to join.
  pool::Setup setup = [frames, rate](std::size_t) -> std::shared_ptr<void> {
    // A refused promotion is only logged; the worker still runs.
    const bool promoted = audio_io::promote_thread(frames, rate);
    audio_log().info("engine worker up rt={} workgroup=false", promoted);
    return nullptr;
  };
  return std::make_unique<pool::Pool>(workers, std::move(setup),
                                      pool::scratch_of<plan::Scratch>(), clock);
}

std::unique_ptr<pool::Pool> new_pool_in(const rt::Workgroup& group, std::string_view name,
                                        std::size_t workers, const rt::Clock& clock,
                                        std::function<void(std::size_t, rt::Joined)> joined) {
  if (workers == 0) return nullptr;
  // The name is copied because the setup outlives this call's view.
  pool::Setup setup = [group, device = std::string(name),
                       joined = std::move(joined)](std::size_t w) -> std::shared_ptr<void> {
    const rt::Joined j = group.join();
    audio_log().info("engine worker up device={} workgroup=true policy={} cpus={}", device,
                     j.policy, j.cpus);
    if (joined) joined(w, j);
    return nullptr;
  };
  return std::make_unique<pool::Pool>(workers, std::move(setup),
                                      pool::scratch_of<plan::Scratch>(), clock);
}

}  // namespace engine::audio
