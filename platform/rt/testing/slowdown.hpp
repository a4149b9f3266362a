#pragma once
// For the few tests whose bound is a fixed wall-clock deadline that a sanitizer's slowdown
// alone exceeds (a whole engine answering a burst of commands, a real-time stream settling):
// that bound scaled in a sanitizer build, unchanged in the normal build. A plain wait for a
// state waits on its event instead, and no other test reads this.

#include <chrono>

namespace rt::testing {

// Each sanitizer's factor. The build reads these two lines (cmake/corvalune.cmake) for the
// browser tests' harness, so both kinds of test scale alike.
inline constexpr int kThreadSanitizerSlowdown = 10;
inline constexpr int kAddressSanitizerSlowdown = 3;

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = kThreadSanitizerSlowdown;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = kAddressSanitizerSlowdown;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerSlowdown = kThreadSanitizerSlowdown;
#elif __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = kAddressSanitizerSlowdown;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// `bound` as this build needs it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> sanitizer_scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * kSanitizerSlowdown;
}

}  // namespace rt::testing
