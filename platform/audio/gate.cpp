/*
 * Lets a stream's owner shut out callbacks and wait for one in flight. The gate keeps both facts
 * in one atomic word: enter() adds 2, leave() takes it off, and close_and_wait() sets bit 0 and
 * sleeps until only that bit remains. A successful enter() must be paired with one leave(). The
 * error sink gets the same effect from a mutex held during the call.
 */
#include "platform/audio/gate.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/rt/rt.hpp"

namespace audio_io::detail {

int this_tid() {
  thread_local const int tid = static_cast<int>(syscall(SYS_gettid));
  return tid;
}

bool CallbackGate::enter() {
  const std::uint32_t before = word_.fetch_add(2, std::memory_order_acq_rel);
  // The count went up before the closed bit was known, so a refused entry takes it back through
  // leave(), which also wakes a closer that saw the raised count.
  if (before & 1u) {
    leave();
    return false;
  }
  inside_tid_.store(this_tid(), std::memory_order_relaxed);
  return true;
}

void CallbackGate::leave() {
  const std::uint32_t after = word_.fetch_sub(2, std::memory_order_acq_rel) - 2;
  // The value 1 means closed with nobody inside, the state a closer sleeps for.
  if (after == 1u) rt::futex_wake_all(word_);
}

bool CallbackGate::close_and_wait() {
  std::uint32_t w = word_.fetch_or(1u, std::memory_order_acq_rel) | 1u;
  if (w != 1u && inside_tid_.load(std::memory_order_relaxed) == this_tid()) return false;
  while (w != 1u) {
    rt::futex_wait(word_, w, -1);
    w = word_.load(std::memory_order_acquire);
  }
  return true;
}

void ErrorSink::deliver(StreamError error) {
  std::lock_guard lock(mutex_);
  if (cb_) cb_(std::move(error));
}

void ErrorSink::set(ErrorCallback cb) {
  std::lock_guard lock(mutex_);
  cb_ = std::move(cb);
}

void ErrorSink::clear() {
  ErrorCallback gone;
  {
    // The swap happens under the lock, but the old callback is destroyed after it is released, so
    // its destructor does not run with the mutex held.
    std::lock_guard lock(mutex_);
    gone.swap(cb_);
  }
}

}  // namespace audio_io::detail
