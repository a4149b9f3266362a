#pragma once
// JACK runs the process callbacks of its clients one after another in its graph's order and
// hands each cycle on through futexes in shared memory, which ThreadSanitizer cannot see: to
// it, a port buffer one client writes and the next client of the same process reads looks
// unordered. Under it, each callback holds this for its whole run, acquiring one token at its
// start and releasing it at its end, so the graph's order is visible to it too. Elsewhere it
// is nothing.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace audio_io {

class JackCycleOrder {
 public:
#if defined(__SANITIZE_THREAD__)
  JackCycleOrder() { __tsan_acquire(&token_); }
  ~JackCycleOrder() { __tsan_release(&token_); }
#else
  JackCycleOrder() {}  // user-provided: a held order is no unused variable
#endif
  JackCycleOrder(const JackCycleOrder&) = delete;
  JackCycleOrder& operator=(const JackCycleOrder&) = delete;

 private:
#if defined(__SANITIZE_THREAD__)
  static inline char token_ = 0;
#endif
};

}  // namespace audio_io
