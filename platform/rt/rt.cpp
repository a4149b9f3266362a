/*
 * Puts Linux clocks, futexes, floating-point control, thread names and memory settings behind
 * small functions. Times are nanosecond counts, split into seconds and nanoseconds for the kernel
 * calls that sleep or wait. The flush-to-zero mode and the name belong to the calling thread,
 * while memory locking, allocator thresholds and the dumpable flag hold for the whole process.
 * lock_memory gathers the limit and the capability, asks should_lock, and calls mlockall only on a
 * yes; like name_thread, it returns the error in its result.
 */
#include "platform/rt/rt.hpp"

#include <linux/capability.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace rt {

namespace {

std::uint64_t read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The cast in address_of rests on these two checks: the atomic must be exactly the four bytes the
// kernel compares, with no lock stored beside them.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* address_of(std::atomic<std::uint32_t>& word) {
  // The kernel compares and sleeps on the word itself; the atomic holds nothing else.
  return reinterpret_cast<std::uint32_t*>(&word);
}

// The flag changes how the kernel keys the word, so waiter and waker must pass the same scope; a
// private wake does not find a shared waiter.
int futex_op(int op, Scope scope) {
  return scope == Scope::Private ? (op | FUTEX_PRIVATE_FLAG) : op;
}

long futex(std::uint32_t* addr, int op, std::uint32_t val, const timespec* timeout) {
  return syscall(SYS_futex, addr, op, val, timeout, nullptr, 0);
}

int wake(std::atomic<std::uint32_t>& word, Scope scope, int count) {
  const long n = futex(address_of(word), futex_op(FUTEX_WAKE, scope),
                       static_cast<std::uint32_t>(count), nullptr);
  // A failed call counts as nobody woken.
  return n < 0 ? 0 : static_cast<int>(n);
}

}  // namespace

// ----- clocks -----

void Clock::sleep_until(std::uint64_t ns) const {
  const std::uint64_t now = now_ns();
  if (ns <= now) return;
  const std::uint64_t left = ns - now;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(left / 1'000'000'000u);
  ts.tv_nsec = static_cast<long>(left % 1'000'000'000u);
  // The sleep is relative. When a signal interrupts it, the kernel writes the time left back into
  // ts, so the retry waits only for the rest, not the whole span again.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

std::uint64_t MonotonicClock::now_ns() const {
  return read_clock(CLOCK_MONOTONIC);
}

void MonotonicClock::sleep_until(std::uint64_t ns) const {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
  // The deadline is absolute, so a retry after a signal reuses ts unchanged and interruptions add
  // no drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

MonotonicClock& MonotonicClock::instance() {
  // Detached threads (device watchers, discovery) read it after static destruction has begun.
  static NeverDestroyed<MonotonicClock> kept;
  return kept.value;
}

std::uint64_t thread_cpu_ns() {
  return read_clock(CLOCK_THREAD_CPUTIME_ID);
}

// ----- address waits -----

Wait futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeout_ns,
                Scope scope) {
  timespec ts{};
  const timespec* timeout = nullptr;
  // A negative timeout leaves the pointer null, which waits without end. Zero still passes a
  // timespec and times out at once if the word matches. 1'500'000'000 becomes 1 s and 500'000'000
  // ns.
  if (timeout_ns >= 0) {
    ts.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
    timeout = &ts;
  }
  // FUTEX_WAIT takes a relative timeout on CLOCK_MONOTONIC.
  if (futex(address_of(word), futex_op(FUTEX_WAIT, scope), expected, timeout) == 0)
    return Wait::Woken;
  switch (errno) {
    case EAGAIN:
      return Wait::Changed;
    case ETIMEDOUT:
      return Wait::TimedOut;
    default:  // EINTR: the caller checks its word as after any wake-up
      return Wait::Woken;
  }
}

int futex_wake_one(std::atomic<std::uint32_t>& word, Scope scope) {
  return wake(word, scope, 1);
}

int futex_wake_all(std::atomic<std::uint32_t>& word, Scope scope) {
  return wake(word, scope, INT_MAX);
}

// ----- floating point -----

#if defined(__x86_64__) || defined(__i386__)

namespace {
constexpr std::uint32_t kFtz = 0x8000;  // MXCSR flush to zero
constexpr std::uint32_t kDaz = 0x0040;  // MXCSR denormals are zero
}  // namespace

FpMode set_flush_to_zero() {
  const std::uint32_t was = _mm_getcsr();
  // The bits are added to the old value, so rounding and exception masks stay as they were.
  _mm_setcsr(was | kFtz | kDaz);
  return FpMode{was};
}
void restore_fp_mode(FpMode mode) {
  _mm_setcsr(static_cast<std::uint32_t>(mode.bits));
}
bool flush_to_zero_on() {
  // True only when both bits are set; one alone leaves either denormal inputs or denormal results
  // in play.
  return (_mm_getcsr() & (kFtz | kDaz)) == (kFtz | kDaz);
}

#elif defined(__aarch64__)

namespace {
constexpr std::uint64_t kFz = std::uint64_t{1} << 24;  // FPCR.FZ
std::uint64_t get_fpcr() {
  std::uint64_t v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
void set_fpcr(std::uint64_t v) {
  asm volatile("msr fpcr, %0" : : "r"(v));
}
}  // namespace

FpMode set_flush_to_zero() {
  const std::uint64_t was = get_fpcr();
  set_fpcr(was | kFz);
  return FpMode{was};
}
void restore_fp_mode(FpMode mode) {
  set_fpcr(mode.bits);
}
bool flush_to_zero_on() {
  return (get_fpcr() & kFz) != 0;
}

#else
#error "flush-to-zero is not written for this processor"
#endif

// ----- thread names -----

std::string kernel_thread_name(std::string_view full) {
  constexpr std::size_t kMax = 15;  // the kernel's 16 bytes with the terminating zero
  if (full.size() <= kMax) return std::string(full);
  // full[n] is the first byte to be dropped, and if it continues a character the cut lies inside
  // one. With a two-byte character at bytes 14 and 15, full[15] is a continuation byte, so n falls
  // to 14, where the lead byte stops the loop and 14 bytes are kept.
  std::size_t n = kMax;
  // Back off over continuation bytes so that no character is cut in half.
  while (n > 0 && (static_cast<unsigned char>(full[n]) & 0xC0) == 0x80) --n;
  return std::string(full.substr(0, n));
}

ThreadName name_thread(std::string_view full) {
  ThreadName out{std::string(full), kernel_thread_name(full), 0};
  // The pthread call returns its error number directly and does not report through errno.
  out.error = pthread_setname_np(pthread_self(), out.given.c_str());
  return out;
}

// ----- memory locking -----

bool should_lock(std::uint64_t limit, bool cap_ipc_lock) {
  return limit == UINT64_MAX || cap_ipc_lock;
}

std::uint64_t memlock_limit() {
  rlimit r{};
  // An unreadable limit counts as zero, a finite one, so locking is then tried only with the
  // capability.
  if (getrlimit(RLIMIT_MEMLOCK, &r) != 0) return 0;
  if (r.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(r.rlim_cur);
}

bool has_cap_ipc_lock() {
  __user_cap_header_struct header{};
  // Version 3 of the interface spreads the capabilities over two 32-bit words, hence the array;
  // the macros below pick the word and the bit. Pid 0 asks about the calling thread.
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

std::string MemLockResult::text() const {
  const std::string lim =
      limit == UINT64_MAX ? std::string("unlimited") : std::to_string(limit) + " bytes";
  switch (what) {
    case MemLock::Locked:
      return "memory locked";
    case MemLock::FiniteLimit:
      return "memory not locked: RLIMIT_MEMLOCK is " + lim + " and CAP_IPC_LOCK is not held";
    case MemLock::Failed:
      return "memory not locked: mlockall failed: " + std::string(std::strerror(error)) +
             " (os error " + std::to_string(error) + ")";
  }
  return {};
}

MemLockResult lock_memory() {
  // The result starts as FiniteLimit, so the early return below already reports the right outcome.
  MemLockResult out;
  out.limit = memlock_limit();
  out.cap_ipc_lock = has_cap_ipc_lock();
  // Under a finite limit, locking future pages makes later allocations fail once the limit is
  // reached; a paged-out buffer is the smaller harm.
  if (!should_lock(out.limit, out.cap_ipc_lock)) return out;
  if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
    out.what = MemLock::Locked;
  } else {
    out.what = MemLock::Failed;
    out.error = errno;
  }
  return out;
}

bool keep_freed_memory() {
  // 32 MiB is the largest mapping threshold glibc accepts on 64-bit; setting it also stops the
  // threshold from moving with what is freed.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
  // mallopt returns 1 on success. This call runs even when the first was refused, so one setting
  // may hold although the function returns false.
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024) == 1;
  return mapped && trimmed;
}

bool make_dumpable() {
  (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  // The answer is read back from the kernel, so it reflects the actual state whatever the set call
  // returned. Only the value 1 counts as dumpable.
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

}  // namespace rt
