#pragma once
// What every stream of the layer shares with the thread that calls it back: a gate that the
// I/O thread passes for each callback and that the stream's owner closes when it drops the
// stream, and the error callback behind its lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/audio/audio_io.hpp"

namespace audio_io::detail {

class CallbackGate {
 public:
  // False once closed: the caller must not call back.
  bool enter();
  void leave();
  // Closes the gate and waits until no callback is inside. A callback that drops its own
  // stream cannot be waited for: then this returns false at once.
  bool close_and_wait();
  bool closed() const { return (word_.load(std::memory_order_acquire) & 1u) != 0; }

 private:
  std::atomic<std::uint32_t> word_{0};  // bit 0: closed; the rest: callbacks inside, in steps of 2
  std::atomic<int> inside_tid_{0};
};

// One error at a time reaches the callback; clear() waits for one in flight and releases it
// on the calling thread.
class ErrorSink {
 public:
  ErrorSink() = default;
  void set(ErrorCallback cb);
  void deliver(StreamError error);
  void clear();

 private:
  std::mutex mutex_;
  ErrorCallback cb_;
};

int this_tid();

}  // namespace audio_io::detail
