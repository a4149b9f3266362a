/*
 * Keeps at most one finished slab ready for the next take, built on a helper thread. want records
 * the wish and starts a helper only if none is busy; make loops until the ready slab matches the
 * latest wish; take hands the slab over and withdraws the wish. One mutex guards the wish, the
 * slab and the busy flag, but the slow allocation runs outside it.
 */
#include "src/engine/record/spare_slab.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/record/log.hpp"

namespace engine::record {

namespace {

SlabShape shape_of(const Slab& s) {
  return {s.channels(), s.capacity()};
}

}  // namespace

bool SpareSlab::spawn_thread(std::function<void()> job) {
  try {
    std::thread([job = std::move(job)] {
      rt::name_thread("slab");
      rt::set_role(rt::Role::Disk);
      job();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    log().warn("the slab for the next take is made at its start: {}", e.code().message());
    return false;
  }
}

void SpareSlab::want(const std::shared_ptr<SpareSlab>& self, SlabShape shape, const Spawn& spawn) {
  std::shared_ptr<Slab> gone;  // let go outside the lock
  {
    std::lock_guard lock(self->mu_);
    if (self->wanted_ == shape) return;
    self->wanted_ = shape;
    if (self->ready_ && shape_of(*self->ready_) != shape) gone = std::move(self->ready_);
    // The running helper rereads the wish after each slab, so it picks up this one without a
    // second thread.
    if (self->busy_) return;
    self->busy_ = true;
  }
  // The job holds its own reference, so the object outlives its owner while the detached thread
  // works.
  if (!spawn([self] { self->make(); })) {
    std::lock_guard lock(self->mu_);
    self->busy_ = false;
    // Without this, the same shape would count as already asked for and no thread would be tried
    // again.
    self->wanted_.reset();
  }
}

void SpareSlab::make() {
  for (;;) {
    SlabShape shape;
    {
      std::lock_guard lock(mu_);
      if (!wanted_ || (ready_ && shape_of(*ready_) == *wanted_)) {
        busy_ = false;
        return;
      }
      shape = *wanted_;
    }
    std::shared_ptr<Slab> slab;
    try {
      slab = Slab::make(shape.channels, shape.capacity);
    } catch (const std::exception& e) {
      // The wish stays, so the same one is not tried again every tick; the start makes its
      // own slab as it would without a spare.
      log().warn("the slab for the next take was not made: {}", e.what());
      std::lock_guard lock(mu_);
      busy_ = false;
      return;
    }
    std::shared_ptr<Slab> gone;
    std::lock_guard lock(mu_);
    if (wanted_ == shape)
      ready_ = std::move(slab);
    else
      gone = std::move(slab);  // the wish changed meanwhile: the loop makes the new one
  }
}

std::shared_ptr<Slab> SpareSlab::take(SlabShape shape) {
  std::shared_ptr<Slab> got;
  std::lock_guard lock(mu_);
  // A helper still building finds the wish gone when it finishes and lets its slab go.
  wanted_.reset();
  if (ready_ && shape_of(*ready_) == shape) got = std::move(ready_);
  ready_.reset();
  return got;
}

bool SpareSlab::ready(SlabShape shape) const {
  std::lock_guard lock(mu_);
  return ready_ && shape_of(*ready_) == shape;
}

}  // namespace engine::record
