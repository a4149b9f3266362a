#include "platform/rt/rt.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Clock, ManualMovesOnlyWhenTold) {
  rt::ManualClock clock(100);
  const rt::Clock& c = clock;
  EXPECT_EQ(c.now_ns(), 100u);
  clock.advance(21'000'000);
  EXPECT_EQ(c.now_ns(), 21'000'100u);
  clock.set(5);
  EXPECT_EQ(c.now_ns(), 5u);
  // A sleep moves it on to the wake time, never back.
  c.sleep_until(40);
  EXPECT_EQ(c.now_ns(), 40u);
  c.sleep_until(30);
  EXPECT_EQ(c.now_ns(), 40u);

  // A stepping clock: each read is 21 ms after the one before.
  rt::ManualClock stepping(1000, 21'000'000);
  const std::uint64_t t0 = stepping.now_ns();
  const std::uint64_t t1 = stepping.now_ns();
  EXPECT_EQ(t0, 1000u);
  EXPECT_EQ(t1 - t0, 21'000'000u);
  stepping.set_step(0);
  EXPECT_EQ(stepping.now_ns(), stepping.now_ns());

  const rt::MonotonicClock& mono = rt::MonotonicClock::instance();
  const std::uint64_t a = mono.now_ns();
  mono.sleep_until(a);  // already due: returns at once
  EXPECT_GE(mono.now_ns(), a);
  // Any other clock waits out the difference.
  struct Shifted final : rt::Clock {
    std::uint64_t now_ns() const override { return rt::MonotonicClock::instance().now_ns() + 7; }
  } shifted;
  const std::uint64_t b = shifted.now_ns();
  shifted.sleep_until(b + 2'000'000);
  EXPECT_GE(shifted.now_ns(), b + 2'000'000);
}

// Whether thread `tid` of this process sleeps in the kernel ('S' in its stat line).
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A word in memory that another process could map: the shared variant keys it by page.
struct Word {
  explicit Word(rt::Scope s) : scope(s) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                   (s == rt::Scope::Shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS, -1, 0);
    word = new (p) std::atomic<std::uint32_t>(0);
  }
  ~Word() { munmap(word, 4096); }
  rt::Scope scope;
  std::atomic<std::uint32_t>* word;
};

class Futex : public testing::TestWithParam<rt::Scope> {};

TEST_P(Futex, WaiterIsWoken) {
  Word w(GetParam());
  std::atomic<pid_t> tid{0};
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    // A long timeout: only a missing wake-up lets it run out.
    while (w.word->load() == 0) {
      if (rt::futex_wait(*w.word, 0, 20'000'000'000, w.scope) == rt::Wait::Woken)
        woken.fetch_add(1);
    }
  });
  while (tid.load() == 0 || !sleeping(tid.load())) std::this_thread::yield();
  w.word->store(1);
  EXPECT_EQ(rt::futex_wake_one(*w.word, w.scope), 1);
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST_P(Futex, WakeAllWakesEveryWaiter) {
  Word w(GetParam());
  constexpr int kWaiters = 3;
  std::vector<pid_t> tids(kWaiters, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      tids[static_cast<std::size_t>(i)] = static_cast<pid_t>(syscall(SYS_gettid));
      started.fetch_add(1);
      while (w.word->load() == 0) rt::futex_wait(*w.word, 0, 20'000'000'000, w.scope);
    });
  }
  while (started.load() < kWaiters) std::this_thread::yield();
  for (pid_t t : tids)
    while (!sleeping(t)) std::this_thread::yield();
  w.word->store(1);
  EXPECT_EQ(rt::futex_wake_all(*w.word, w.scope), kWaiters);
  for (auto& t : threads) t.join();
}

TEST_P(Futex, ChangedValueAndTimeoutReturn) {
  Word w(GetParam());
  w.word->store(5);
  EXPECT_EQ(rt::futex_wait(*w.word, 4, 20'000'000'000, w.scope), rt::Wait::Changed);
  EXPECT_EQ(rt::futex_wait(*w.word, 5, 1'000'000, w.scope), rt::Wait::TimedOut);
  EXPECT_EQ(rt::futex_wait(*w.word, 5, 0, w.scope), rt::Wait::TimedOut);
  EXPECT_EQ(rt::futex_wake_one(*w.word, w.scope), 0);  // nobody waits
}

INSTANTIATE_TEST_SUITE_P(Scopes, Futex, testing::Values(rt::Scope::Private, rt::Scope::Shared),
                         [](const auto& p) {
                           return p.param == rt::Scope::Private ? "Private" : "Shared";
                         });

TEST(FlushToZero, DenormalProductBecomesZero) {
  volatile float small = 1e-30f;
  volatile float tiny = 1e-10f;
  volatile float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
  volatile float one = 1.0f;
  const float before = small * tiny;
  ASSERT_GT(before, 0.0f);  // 1e-40 is a denormal without the mode
  ASSERT_LT(before, std::numeric_limits<float>::min());

  const rt::FpMode was = rt::set_flush_to_zero();
  EXPECT_TRUE(rt::flush_to_zero_on());
  const float after = small * tiny;
  const float read = denormal * one;  // a denormal input reads as zero too
  rt::restore_fp_mode(was);

  EXPECT_EQ(after, 0.0f);
  EXPECT_EQ(read, 0.0f);
  EXPECT_FALSE(rt::flush_to_zero_on());
  EXPECT_GT(small * tiny, 0.0f);
}

TEST(ThreadName, CutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string full;
    std::string given;
  };
  const Case cases[] = {
      {"owner", "owner"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"audio-output-callback", "audio-output-ca"},
      // "é" is two bytes at 14 and 15: it goes whole.
      {"plugin-host-ab\xc3\xa9-lane", "plugin-host-ab"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rt::kernel_thread_name(c.full), c.given) << c.full;

  std::thread t([] {
    const rt::ThreadName n = rt::name_thread("cv-pool-worker-number-3");
    EXPECT_EQ(n.error, 0);
    EXPECT_EQ(n.full, "cv-pool-worker-number-3");
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "cv-pool-worker-");
  });
  t.join();
}

TEST(MemLock, LocksOnlyWithoutALimitOrWithTheCapability) {
  struct Case {
    std::uint64_t limit;
    bool cap;
    bool lock;
  };
  const Case cases[] = {
      {UINT64_MAX, false, true}, {UINT64_MAX, true, true}, {8 << 20, true, true},
      {8 << 20, false, false},   {0, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rt::should_lock(c.limit, c.cap), c.lock) << c.limit;

  rt::MemLockResult r;
  r.limit = 8388608;
  EXPECT_EQ(r.text(),
            "memory not locked: RLIMIT_MEMLOCK is 8388608 bytes and CAP_IPC_LOCK is not held");
  r.what = rt::MemLock::Locked;
  EXPECT_EQ(r.text(), "memory locked");
  // The process's own values are readable (the lock itself is the engine role's to take).
  EXPECT_GT(rt::memlock_limit(), 0u);
  (void)rt::has_cap_ipc_lock();
}

// A turn that frees megabytes of small blocks (a session's strips, say) and takes them again
// the next turn finds them still mapped: by default the heap's free top past 128 KiB went
// back to the kernel and every page was a fault again (about 2 000 a round here).
TEST(KeepFreedMemory, BlocksFreedAreTakenAgainWithoutFaults) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer's own allocator takes the blocks, and glibc's settings reach nothing: the
  // call reports that (the engine warns of it) and the faults are the sanitizer's.
  GTEST_SKIP() << "the allocator's settings are glibc's, which a sanitizer's allocator replaces";
#endif
  ASSERT_TRUE(rt::keep_freed_memory());
  const auto faults = [] {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
  };
  std::vector<char*> blocks(4096);
  const auto round = [&] {
    for (char*& b : blocks) {
      b = static_cast<char*>(std::malloc(2048));
      ASSERT_NE(b, nullptr);
      for (std::size_t i = 0; i < 2048; i += 512) static_cast<volatile char*>(b)[i] = 1;
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  };
  round();  // the first round's pages are new
  const long before = faults();
  for (int i = 0; i < 4; ++i) round();
  EXPECT_LT(faults() - before, 64);
}

// A file capability leaves the process undumpable; the engine role undoes that at start.
TEST(Dumpable, ClearedByACapabilityAndSetAgain) {
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  EXPECT_TRUE(rt::make_dumpable());
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  EXPECT_TRUE(std::ifstream("/proc/self/status").good());
}

}  // namespace
