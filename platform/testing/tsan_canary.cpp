// Faults planted in our own code, one a run, for ThreadSanitizer to report under the options
// and suppressions the tests run with (tsan_canary_check.cmake): a block freed while another
// thread reads it, a copy of a size known only at run time against another, and two mutexes
// taken in both orders. An option or suppression that keeps any of them quiet hides the same
// fault in the product.
//
// The threads meet by relaxed atomics, which order nothing for the runtime, so each pair of
// accesses is unordered for it while the program itself runs them one after the other (and the
// lock orders never deadlock).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

std::atomic<int> g_step{0};

void wait_for(int step) {
  while (g_step.load(std::memory_order_relaxed) < step) std::this_thread::yield();
}

void next(int step) { g_step.store(step, std::memory_order_relaxed); }

struct Plan {
  int gain = 1;
};

[[gnu::noinline]] int canary_read_plan(const Plan* plan) { return plan->gain; }

[[gnu::noinline]] void canary_retire_plan(Plan* plan) { delete plan; }

int delete_race() {
  auto* plan = new Plan;
  int seen = 0;
  std::thread reader([&] {
    seen = canary_read_plan(plan);
    next(1);
    wait_for(2);
  });
  wait_for(1);
  canary_retire_plan(plan);
  next(2);
  reader.join();
  return seen == 1 ? 0 : 1;
}

// The size comes from the command line, so the compiler cannot turn either copy into stores.
[[gnu::noinline]] void canary_copy(char* to, const char* from, std::size_t size) {
  std::memcpy(to, from, size);
}

int memcpy_race(std::size_t size) {
  static char block[256];
  static char in[256];
  static char out[256];
  std::thread writer([&] {
    canary_copy(block, in, size);
    next(1);
    wait_for(2);
  });
  wait_for(1);
  canary_copy(out, block, size);
  next(2);
  writer.join();
  return 0;
}

std::mutex g_first;
std::mutex g_second;

[[gnu::noinline]] void canary_lock_in_order() {
  std::lock_guard a(g_first);
  std::lock_guard b(g_second);
}

[[gnu::noinline]] void canary_lock_reversed() {
  std::lock_guard b(g_second);
  std::lock_guard a(g_first);
}

int lock_order_inversion() {
  std::thread first([] {
    canary_lock_in_order();
    next(1);
    wait_for(2);
  });
  wait_for(1);
  canary_lock_reversed();
  next(2);
  first.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  if (fault == "delete") return delete_race();
  if (fault == "memcpy") return memcpy_race(std::strlen(argv[0]) % 64 + 64);
  if (fault == "lock-order") return lock_order_inversion();
  std::fprintf(stderr, "usage: tsan_canary delete|memcpy|lock-order\n");
  return 2;
}
