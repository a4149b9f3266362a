#pragma once
// Relaxed atomic maximum and minimum: the one compare-exchange loop of the meters, statistics
// and clocks that several threads raise or lower at once. Lock-free, no allocation, so audio
// threads, pool workers and plug-in lanes use it.

#include <atomic>
#include <type_traits>

namespace rt {

namespace detail {
// Stores `v` while `replaces(current, v)` holds; a writer that lost the race looks again at
// the value that beat it.
template <class A, class T, class Replaces>
inline void replace_while(A& a, T v, Replaces replaces) noexcept {
  T cur = a.load(std::memory_order_relaxed);
  while (replaces(cur, v) && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
}  // namespace detail

// Raises `a` to `v` when `v` is larger.
template <class T>
inline void atomic_max(std::atomic<T>& a, std::type_identity_t<T> v) noexcept {
  detail::replace_while(a, v, [](T cur, T x) { return cur < x; });
}
template <class T>
inline void atomic_max(std::atomic_ref<T> a, std::type_identity_t<T> v) noexcept {
  detail::replace_while(a, v, [](T cur, T x) { return cur < x; });
}

// Lowers `a` to `v` when `v` is smaller.
template <class T>
inline void atomic_min(std::atomic<T>& a, std::type_identity_t<T> v) noexcept {
  detail::replace_while(a, v, [](T cur, T x) { return x < cur; });
}
template <class T>
inline void atomic_min(std::atomic_ref<T> a, std::type_identity_t<T> v) noexcept {
  detail::replace_while(a, v, [](T cur, T x) { return x < cur; });
}

}  // namespace rt
