#pragma once
// Counts, or stops at, every allocation and release made on a guarded thread, so that a test
// shows a real-time path makes none. Linking this library replaces the program's global
// allocation functions: test programs only.

#include <cstdint>

#include "platform/rt/role.hpp"

namespace rt::testing {

class AllocGuard {
 public:
  // Abort: the first allocation or release on a guarded thread aborts the program with
  // "allocation of <n> bytes on a guarded thread (<role>)" or "release on a guarded thread
  // (<role>)" on standard error.
  enum class On : std::uint8_t { Count, Abort };

  // Guards the calling thread while the object lives; read it on that thread.
  explicit AllocGuard(On on = On::Count) noexcept;
  // Guards every thread whose role is `role` while the object lives: the threads a test never
  // runs code on, such as a device's audio thread or a pool's workers. `role` is not None.
  explicit AllocGuard(Role role, On on = On::Count) noexcept;
  ~AllocGuard();
  AllocGuard(const AllocGuard&) = delete;
  AllocGuard& operator=(const AllocGuard&) = delete;

  // Since this guard started.
  long allocations() const noexcept;
  long releases() const noexcept;
  long count() const noexcept { return allocations() + releases(); }

  struct Counts;

 private:
  AllocGuard(Counts* counts, On on) noexcept;

  Counts* counts_;
  On on_;
  long allocations0_, releases0_;
};

}  // namespace rt::testing
