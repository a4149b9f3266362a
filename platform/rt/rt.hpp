#pragma once
// Real-time helpers of the audio side and its owner: clocks, futex waits, flush-to-zero, thread
// names and memory locking. Everything here is Linux; a port swaps this layer.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rt/atomic.hpp"

namespace rt {

// A static object built in place on first use and never destroyed: for objects detached
// threads use until the process is gone. No heap either, so an audio thread may be the first
// to ask for it.
template <class T>
union NeverDestroyed {
  T value;
  NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
};

// ----- clocks -----

// The time source of audio timers and owner ticks, in nanoseconds, and the absolute wait on
// it. Tests inject a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ns() const = 0;
  // Returns once the clock reads `ns` or later; at once when it already does. This one waits
  // out the difference on CLOCK_MONOTONIC, which serves any clock that runs at real speed.
  virtual void sleep_until(std::uint64_t ns) const;
};

// CLOCK_MONOTONIC: clock_nanosleep refuses CLOCK_MONOTONIC_RAW, and sleeps must share the
// clock that deadlines are read from.
class MonotonicClock final : public Clock {
 public:
  std::uint64_t now_ns() const override;
  // Sleeps until the absolute time `ns` on this clock; returns at once when it has passed.
  void sleep_until(std::uint64_t ns) const override;
  // The one instance every caller may share (the clock has no state).
  static MonotonicClock& instance();
};

// A clock that moves only when told to; safe to read from any thread. With a step, every read
// also moves it on by that much afterwards, so code that times itself sees a fixed duration
// between two reads. A sleep on it moves it on to the wake time (never back), so a loop that
// sleeps runs its whole schedule at once on the thread that calls it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_ns = 0, std::uint64_t step_ns = 0)
      : now_(start_ns), step_(step_ns) {}
  std::uint64_t now_ns() const override {
    return now_.fetch_add(step_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  void sleep_until(std::uint64_t ns) const override {
    atomic_max(now_, ns);
  }
  void set(std::uint64_t ns) { now_.store(ns, std::memory_order_relaxed); }
  void advance(std::uint64_t ns) { now_.fetch_add(ns, std::memory_order_relaxed); }
  void set_step(std::uint64_t ns) { step_.store(ns, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> step_;
};

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), nanoseconds.
std::uint64_t thread_cpu_ns();

// ----- address waits -----

// Private words live in this process; shared ones in memory mapped by several processes (the
// plug-in host's wake words), which the kernel must key by page instead of by address.
enum class Scope : std::uint8_t { Private, Shared };

enum class Wait : std::uint8_t {
  Woken,     // a wake-up, a signal or a spurious return: the caller checks its word again
  Changed,   // the word did not hold `expected` when the call began
  TimedOut,  // the timeout passed
};

// Sleeps while `word` holds `expected`, at most `timeout_ns` (a negative timeout waits without
// end). C++20's atomic::wait has no timeout, hence the system call.
Wait futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeout_ns,
                Scope scope = Scope::Private);
// Wake one or every waiter on `word`; the number woken.
int futex_wake_one(std::atomic<std::uint32_t>& word, Scope scope = Scope::Private);
int futex_wake_all(std::atomic<std::uint32_t>& word, Scope scope = Scope::Private);

// ----- floating point -----

// The floating-point control word of the calling thread (MXCSR on x86_64, FPCR on aarch64).
struct FpMode {
  std::uint64_t bits = 0;
};

// Denormal inputs read as zero and denormal results become zero on the calling thread: a
// decaying filter tail otherwise costs a hundred times its normal price. Returns the mode
// before, for restore_fp_mode.
FpMode set_flush_to_zero();
void restore_fp_mode(FpMode mode);
bool flush_to_zero_on();

// ----- thread names -----

struct ThreadName {
  std::string full;   // the name as asked, for log lines
  std::string given;  // what the kernel holds: at most 15 bytes, cut on a character boundary
  int error = 0;      // errno of the call, 0 when it was named
};

// Names the calling thread.
ThreadName name_thread(std::string_view full);
// The first 15 bytes of `full` without splitting a UTF-8 sequence.
std::string kernel_thread_name(std::string_view full);

// ----- memory locking -----

enum class MemLock : std::uint8_t {
  Locked,       // mlockall(MCL_CURRENT | MCL_FUTURE) succeeded
  FiniteLimit,  // not attempted: under a finite RLIMIT_MEMLOCK later allocations would fail
  Failed,       // attempted and refused; `error` holds errno
};

struct MemLockResult {
  MemLock what = MemLock::FiniteLimit;
  std::uint64_t limit = 0;  // RLIMIT_MEMLOCK soft limit in bytes (UINT64_MAX: unlimited)
  bool cap_ipc_lock = false;
  int error = 0;
  // One line for the engine's log, e.g. "memory not locked: RLIMIT_MEMLOCK is 8388608 bytes".
  std::string text() const;
};

// Whether locking should be tried: only with an unlimited limit or CAP_IPC_LOCK.
bool should_lock(std::uint64_t limit, bool cap_ipc_lock);
// The calling process's soft RLIMIT_MEMLOCK (UINT64_MAX when unlimited) and capability.
std::uint64_t memlock_limit();
bool has_cap_ipc_lock();

// Locks all current and future pages when the policy allows it; reports what it did. The
// caller logs the result once.
MemLockResult lock_memory();

// Keeps what the process frees for its own reuse instead of handing it back to the kernel at
// once: blocks up to 32 MiB come from the heap (not a mapping of their own), and the heap gives
// back only what lies free at its top beyond 256 MiB. The owner's session switches and plan
// rebuilds free and take megabytes each turn; handed back, every page taken again is a fault
// (and, locked, a lock), a cost that grows faster than the session. True when both settings
// took; the process's peak stays mapped, which a console that runs for hours can afford.
bool keep_freed_memory();

// ----- process -----

// Makes the process dumpable again. A file capability (the PTP ports below 1024 need
// cap_net_bind_service) leaves it undumpable, which hands /proc/self to root and keeps the
// process's own readers out. True when the process is dumpable afterwards.
bool make_dumpable();

}  // namespace rt
