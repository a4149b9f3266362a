// The session task's queue of command lists: a list it could not take is refused, never
// reported queued.

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "rtpmidi/src/session.hpp"

namespace rtpmidi {
namespace {

// Fills a queue in an address space capped a little above what the process holds, so every
// later allocation of the queue fails (the empty lists pushed allocate nothing of their own):
// exits 0 once push refuses a list, 1 if all were taken.
[[noreturn]] void fill_until_refused() {
  Queue q(std::make_shared<Wake>());
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (64u << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  // 64 MiB holds under 3 million lists of this size: pushing 50 million runs out.
  for (long i = 0; i < 50'000'000; ++i)
    if (!q.push(Bytes{})) std::_Exit(0);
  std::_Exit(1);
}

// Out of memory: once the queue can make no room for a list, push says so.
TEST(Queue, AListWithoutRoomIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space cap";
#endif
  EXPECT_EXIT(fill_until_refused(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rtpmidi
