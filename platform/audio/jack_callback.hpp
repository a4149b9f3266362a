#pragma once
// libjack stops a client's own threads with an asynchronous pthread_cancel: the process thread
// when the client deactivates or closes (at once, when the server runs asynchronously or gave
// up waiting on a late cycle), the notification thread when it closes. Landing in C++ code
// that has cleanups, the forced unwind meets an instruction its exception tables do not cover
// and the process ends ("terminate called without an active exception"); landing elsewhere, it
// skips the rest of the callback (a gate left entered, a token never released).
//
// `jack_callback<F>` runs F with cancellation off, so a cancel asked meanwhile acts as F
// returns, between F and libjack, where nothing of ours is left to unwind. It has no cleanups
// of its own (no exception tables to miss), and F is never inlined into it. Switching the
// state is two atomic operations on the thread's own record: fit for an audio thread.

#include <pthread.h>

#include <type_traits>

namespace audio_io {

template <auto F>
struct JackCallbackOf;

template <class R, class... A, R (*F)(A...)>
struct JackCallbackOf<F> {
  [[gnu::noinline]] static R body(A... a) { return F(a...); }
  static R call(A... a) {
    int was = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &was);
    if constexpr (std::is_void_v<R>) {
      body(a...);
      pthread_setcancelstate(was, nullptr);
    } else {
      const R r = body(a...);
      pthread_setcancelstate(was, nullptr);
      return r;
    }
  }
};

// What to give libjack in place of F.
template <auto F>
inline constexpr auto jack_callback = &JackCallbackOf<F>::call;

}  // namespace audio_io
