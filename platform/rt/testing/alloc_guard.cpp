/*
 * Replaces the global allocation functions with ones that note each call before handing it to
 * malloc or free. A note goes to the calling thread's counters and, if the thread has a role, to
 * that role's counters, which all its threads share. A guard switches one such set on while it
 * lives and reports the difference from the totals it found at its start. When an aborting guard
 * is on, the note ends the program instead of returning.
 */
#include "platform/rt/testing/alloc_guard.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <new>

namespace rt::testing {

struct AllocGuard::Counts {
  std::atomic<int> depth{0};     // guards on
  std::atomic<int> aborting{0};  // guards on that abort
  std::atomic<long> allocations{0};
  std::atomic<long> releases{0};
};

namespace {

// Roles index g_role_counts by value, so a role with a value above Ui would fall outside the
// array.
constexpr std::size_t kRoles = static_cast<std::size_t>(Role::Ui) + 1;

// Plain storage that is never destroyed: threads may allocate while the program ends.
constinit thread_local AllocGuard::Counts t_counts;
// Constant initialisation has the counters ready for allocations made while other globals are
// still being constructed.
constinit std::array<AllocGuard::Counts, kRoles> g_role_counts;

// No allocation on the way: the allocation functions themselves call it.
[[noreturn]] void stop(bool allocation, std::size_t size) noexcept {
  if (allocation) {
    // The zero fill and the byte held back from to_chars keep the text terminated; a 64-bit size
    // needs at most 20 digits.
    char digits[24] = {};
    std::to_chars(digits, digits + sizeof digits - 1, size);
    write_error("allocation of ");
    write_error(digits);
    write_error(" bytes on a guarded thread (");
  } else {
    write_error("release on a guarded thread (");
  }
  write_error(role_name(role()));
  write_error(")\n");
  std::abort();
}

bool note_in(AllocGuard::Counts& c, bool allocation) noexcept {
  // Totals move only while a guard is on, and they are not reset when it ends.
  if (c.depth.load(std::memory_order_relaxed) == 0) return false;
  (allocation ? c.allocations : c.releases).fetch_add(1, std::memory_order_relaxed);
  return c.aborting.load(std::memory_order_relaxed) > 0;
}

// The thread's and the role's counters are both updated before any abort, so a call made under
// both kinds of guard counts in each.
void note(bool allocation, std::size_t size) noexcept {
  bool abort = note_in(t_counts, allocation);
  const Role r = role();
  if (r != Role::None) abort |= note_in(g_role_counts[static_cast<std::size_t>(r)], allocation);
  if (abort) stop(allocation, size);
}

void* allocate(std::size_t n) noexcept {
  note(true, n);
  // malloc(0) may return null, which or_throw would take for a failure.
  return std::malloc(n ? n : 1);
}
void* allocate_aligned(std::size_t n, std::align_val_t a) noexcept {
  note(true, n);
  const std::size_t al = static_cast<std::size_t>(a);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc requires in C11: 40
  // bytes at alignment 32 become 64.
  return std::aligned_alloc(al, (n + al - 1) / al * al);
}
// Deleting null is not counted. free accepts memory from both malloc and aligned_alloc, so one
// function serves every form of delete.
void release(void* p) noexcept {
  if (p) note(false, 0);
  std::free(p);
}
void* or_throw(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// The guard keeps the address of the constructing thread's counters, so it must not outlive that
// thread.
AllocGuard::AllocGuard(On on) noexcept : AllocGuard(&t_counts, on) {}

AllocGuard::AllocGuard(Role role, On on) noexcept
    : AllocGuard(&g_role_counts[static_cast<std::size_t>(role)], on) {}

// Existing totals become the baseline, which lets guards on the same counters nest. Depth is
// raised last because it is what makes note_in start counting; the destructor undoes the two steps
// in reverse.
AllocGuard::AllocGuard(Counts* counts, On on) noexcept
    : counts_(counts),
      on_(on),
      allocations0_(counts->allocations.load()),
      releases0_(counts->releases.load()) {
  if (on_ == On::Abort) counts_->aborting.fetch_add(1);
  counts_->depth.fetch_add(1);
}

AllocGuard::~AllocGuard() {
  counts_->depth.fetch_sub(1);
  if (on_ == On::Abort) counts_->aborting.fetch_sub(1);
}

long AllocGuard::allocations() const noexcept {
  return counts_->allocations.load() - allocations0_;
}

long AllocGuard::releases() const noexcept { return counts_->releases.load() - releases0_; }

}  // namespace rt::testing

// Every form is replaced (plain, array, aligned, nothrow): a form left to the library would
// pair its allocation with one of these releases, which a sanitizer reports as a mismatch.
using rt::testing::allocate;
using rt::testing::allocate_aligned;
using rt::testing::or_throw;
using rt::testing::release;

void* operator new(std::size_t n) {
  return or_throw(allocate(n));
}
void* operator new[](std::size_t n) {
  return or_throw(allocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return or_throw(allocate_aligned(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return or_throw(allocate_aligned(n, a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
