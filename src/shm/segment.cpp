/*
 * Reads the monotonic clock and puts threads to sleep and wakes them on words in shared memory, so
 * waker and waiter may be in different processes.
 */
#include "src/shm/segment.hpp"

#include <time.h>

#include "platform/rt/rt.hpp"

namespace shm {

std::uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void wake(ProcWord& w) {
  // The bump comes first: a waiter that read the old value but is not yet asleep then finds a
  // mismatch and returns instead of missing the wake.
  w.word.fetch_add(1, std::memory_order_seq_cst);
  rt::futex_wake_one(w.word, rt::Scope::Shared);
}

void wake_seq(Segment& s) {
  // The word is only ever touched atomically; a u32 and its atomic share one layout.
  rt::futex_wake_one(*reinterpret_cast<std::atomic<std::uint32_t>*>(&s.seq), rt::Scope::Shared);
}

// The result is dropped, so the caller has to read the word again and loop.
void wait(ProcWord& w, std::uint32_t expected, std::int64_t timeout_ns) {
  (void)rt::futex_wait(w.word, expected, timeout_ns, rt::Scope::Shared);
}

void Cycle::begin() {
  if (!interval || started || failed) return;
  started = true;
}

void Cycle::finish() {
  failed = false;
  started = false;
}

std::pair<std::uint64_t, std::uint64_t> mach_ticks() {
  return {1, 1};
}

std::int32_t join_device_workgroup(std::string_view) {
  return -1;
}

}  // namespace shm
