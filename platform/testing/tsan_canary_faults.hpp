#pragma once
// Faults planted in our own code for ThreadSanitizer to report under the options and
// suppressions the tests run with (tsan_canary_check.cmake). Each is two halves: one on a thread
// of the fault's own, the other run where the caller says (`here`): directly, from a library's
// callback, a GLib idle source or a GTK signal handler, so that a suppression naming a library
// whose frame is in the stack is seen to leave our fault reported.
//
// The threads meet by relaxed atomics, which order nothing for the runtime, so each pair of
// accesses is unordered for it while the program itself runs them one after the other (and the
// lock orders never deadlock).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace canary {

inline std::atomic<int> g_step{0};

inline void wait_for(int step) {
  while (g_step.load(std::memory_order_relaxed) < step) std::this_thread::yield();
}

inline void next(int step) {
  g_step.store(step, std::memory_order_relaxed);
}

// Runs the fault's other half on a thread while `here` runs the first: `first` on the thread,
// then `second` wherever `here` puts it.
using Here = std::function<void(const std::function<void()>&)>;

inline void pair(const Here& here, const std::function<void()>& first,
                 const std::function<void()>& second) {
  g_step.store(0, std::memory_order_relaxed);
  std::thread other([&] {
    first();
    next(1);
    wait_for(2);
  });
  wait_for(1);
  here(second);
  next(2);
  other.join();
}

// What a read half saw, so that the compiler keeps the read.
inline volatile int g_seen = 0;

struct Plan {
  int gain = 1;
};

[[gnu::noinline]] inline int canary_read_plan(const Plan* plan) {
  return plan->gain;
}

[[gnu::noinline]] inline void canary_retire_plan(Plan* plan) {
  delete plan;
}

// The size comes from the command line, so the compiler cannot turn either copy into stores.
[[gnu::noinline]] inline void canary_copy(char* to, const char* from, std::size_t size) {
  std::memcpy(to, from, size);
}

inline std::mutex g_first;
inline std::mutex g_second;

[[gnu::noinline]] inline void canary_lock_in_order() {
  std::lock_guard a(g_first);
  std::lock_guard b(g_second);
}

[[gnu::noinline]] inline void canary_lock_reversed() {
  std::lock_guard b(g_second);
  std::lock_guard a(g_first);
}

inline int g_level = 0;

[[gnu::noinline]] inline void canary_store(int value) {
  g_level = value;
}

[[gnu::noinline]] inline int canary_load() {
  return g_level;
}

[[gnu::noinline]] inline void canary_destroy_locked() {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&m);
  pthread_mutex_destroy(&m);
}

[[gnu::noinline]] inline void canary_unlock_unlocked() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &attr);
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
  pthread_mutexattr_destroy(&attr);
}

inline void* volatile g_from_handler = nullptr;

[[gnu::noinline]] inline void canary_signal_handler(int) {
  g_from_handler = std::malloc(16);
  std::free(g_from_handler);
}

// The signal comes from the fault's thread while `here` waits in a blocking read, where the
// runtime runs the handler at once on `here`'s stack.
inline void signal_malloc(const Here& here) {
  struct sigaction action {};
  action.sa_handler = canary_signal_handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pthread_t target = pthread_self();
  g_step.store(0, std::memory_order_relaxed);
  std::thread other([&] {
    wait_for(1);
    pthread_kill(target, SIGUSR1);
    char c = 0;
    if (::write(fds[1], &c, 1) != 1) std::abort();
  });
  here([&] {
    next(1);
    char c;
    while (::read(fds[0], &c, 1) != 1) {
    }
  });
  other.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

// Plants `fault` with its second half run by `here`; false for a name that is none.
inline bool plant(std::string_view fault, const Here& here, std::size_t size) {
  if (fault == "delete") {
    auto* plan = new Plan;
    pair(
        here, [&] { g_seen = canary_read_plan(plan); }, [&] { canary_retire_plan(plan); });
  } else if (fault == "memcpy") {
    static char block[256];
    static char in[256];
    static char out[256];
    pair(
        here, [&] { canary_copy(block, in, size); }, [&] { canary_copy(out, block, size); });
  } else if (fault == "lock-order") {
    pair(here, canary_lock_in_order, canary_lock_reversed);
  } else if (fault == "load-store") {
    pair(
        here, [] { canary_store(2); }, [] { g_seen = canary_load(); });
  } else if (fault == "locked-destroy") {
    here(canary_destroy_locked);
  } else if (fault == "unlock") {
    here(canary_unlock_unlocked);
  } else if (fault == "signal-malloc") {
    signal_malloc(here);
  } else {
    return false;
  }
  return true;
}

}  // namespace canary
