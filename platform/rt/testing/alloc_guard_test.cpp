/*
 * Checks that a thread guard sees its own thread alone, that a role guard sees the threads holding
 * its role, and that an aborting guard ends the program with the expected message. The tests share
 * helpers that make one allocation and one release, on the current thread or on a new one given a
 * role.
 */
#include "platform/rt/testing/alloc_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace rt::testing {
namespace {

// Kept where the compiler cannot see it, so that no allocation is folded away.
void* volatile g_kept = nullptr;

void allocate_and_release(std::size_t n = 24) {
  g_kept = ::operator new(n);
  ::operator delete(g_kept);
}

// The role is set inside the new thread, so what std::thread allocates to start it is charged to
// the caller, not to the role.
void on_thread(Role role, void (*f)()) {
  std::thread([role, f] {
    set_role(role);
    f();
    set_role(Role::None);  // the thread's own end releases its start-up state
  }).join();
}

TEST(AllocGuard, AThreadGuardCountsItsOwnThreadOnly) {
  std::atomic<int> step{0};
  std::thread other([&] {
    while (step.load() != 1) std::this_thread::yield();
    allocate_and_release();
    step.store(2);
  });
  // Built after the other thread, so that creating it is not counted; the step handshake then
  // places that thread's calls inside the guard's life.
  AllocGuard guard;
  step.store(1);
  while (step.load() != 2) std::this_thread::yield();
  EXPECT_EQ(guard.count(), 0);
  allocate_and_release();
  g_kept = new int[3];
  delete[] static_cast<int*>(g_kept);
  EXPECT_EQ(guard.allocations(), 2);
  EXPECT_EQ(guard.releases(), 2);
  {
    AllocGuard inner;  // a second guard counts from its own start
    allocate_and_release();
    EXPECT_EQ(inner.count(), 2);
  }
  // Two calls from the helper, two from the array and two under the inner guard, which the outer
  // one counts too.
  EXPECT_EQ(guard.count(), 6);
  other.join();
}

TEST(AllocGuard, ARoleGuardCountsEveryThreadOfTheRoleWhileItLives) {
  {
    AllocGuard audio(Role::Audio);
    allocate_and_release();  // this thread has no role
    on_thread(Role::PoolWorker, [] { allocate_and_release(); });
    EXPECT_EQ(audio.count(), 0);
    for (int i = 0; i < 3; ++i) on_thread(Role::Audio, [] { allocate_and_release(); });
    EXPECT_EQ(audio.allocations(), 3);
    EXPECT_EQ(audio.releases(), 3);
  }
  // The role's totals still stand at three each, so zero here shows that the baseline is
  // subtracted.
  AllocGuard later(Role::Audio);
  EXPECT_EQ(later.count(), 0);
}

TEST(AllocGuardDeathTest, AnAbortingGuardNamesTheSizeAndTheRole) {
  // The threadsafe style runs the test program afresh for each death check, which suits bodies
  // that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AllocGuard audio(Role::Audio, AllocGuard::On::Abort);
        on_thread(Role::Audio, [] { allocate_and_release(40); });
      },
      "allocation of 40 bytes on a guarded thread \\(an audio thread\\)");
  // The block is allocated before the guard exists, so the release is the first call it can stop
  // at.
  EXPECT_DEATH(
      {
        g_kept = ::operator new(8);
        AllocGuard here(AllocGuard::On::Abort);
        ::operator delete(g_kept);
      },
      "release on a guarded thread \\(no role\\)");
  AllocGuard counting;  // a counting guard never aborts
  allocate_and_release();
  EXPECT_EQ(counting.count(), 2);
}

}  // namespace
}  // namespace rt::testing
