#include "src/engine/pool/pool.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/rt/role.hpp"

namespace engine::pool {

namespace {

std::uint64_t since(std::uint64_t from, std::uint64_t now) {
  return now > from ? now - from : 0;
}

// Runs one unit; a throw is the unit's fault, not the level's.
void run_one(Shared& s, RunFn run, const void* ctx, std::uint64_t unit, void* scratch) {
  try {
    run(ctx, unit, scratch);
  } catch (...) {
    s.panics.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

std::string Probe::report() {
  std::string out =
      "level_units=" + std::to_string(level_units.load(std::memory_order_relaxed)) +
      " left=" + std::to_string(left.load(std::memory_order_relaxed)) +
      " level_budget_us=" + std::to_string(level_budget.load(std::memory_order_relaxed) / 1000);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    WorkerSlot& w = slots[i];
    out += " | w" + std::to_string(i);
    out += " held_us=" + std::to_string(w.held.load(std::memory_order_relaxed) / 1000);
    out += " took=" + std::to_string(w.took.load(std::memory_order_relaxed));
    out += w.asleep.load(std::memory_order_relaxed) ? " asleep=true" : " asleep=false";
    out += " worst_wall_us=" +
           std::to_string(w.worst_wall.exchange(0, std::memory_order_acquire) / 1000);
    out += " worst_cpu_us=" +
           std::to_string(w.worst_cpu.exchange(0, std::memory_order_relaxed) / 1000);
  }
  return out;
}

Shared::Shared(std::size_t workers, const rt::Clock& c)
    : probe(std::make_shared<Probe>(workers)), clock(&c), threads(workers + 1), lanes(workers + 1) {}

std::uint64_t slice_end(const std::uint64_t* cost, std::uint64_t units, std::uint64_t slices,
                        std::uint64_t j) {
  if (j + 1 >= slices) return units;
  if (!cost || cost[units] == cost[0]) return units * (j + 1) / slices;
  const std::uint64_t share = cost[0] + (cost[units] - cost[0]) * (j + 1) / slices;
  const auto at = std::lower_bound(cost, cost + units + 1, share) - cost;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(at), units);
}

Idle idle_until(std::uint64_t due, std::uint64_t lead, std::uint64_t now) {
  if (due == 0 || lead == 0) return {};
  if (now + lead < due) return {Idle::Until, due - lead};
  if (now < due + lead) return {Idle::Spin, 0};
  return {};
}

bool claim_units(Shared& s, std::uint32_t gen, void* scratch, WorkerSlot* slot,
                 std::uint64_t* cpu0, std::size_t lane) {
  const std::uint64_t want = std::uint64_t{gen} & kGenMask;
  std::uint64_t word = s.claim.load(std::memory_order_acquire);
  if ((word >> kGenShift) != want) return false;  // a later level: not ours to run
  bool ran = false;
  std::uint64_t t0 = 0;
  // Units [from, from + chunk), claimed: run them and release their outputs to the publisher's
  // acquire load. Nothing of them is touched after.
  const auto run_claimed = [&](std::uint64_t from, std::uint64_t chunk) {
    if (!ran) {
      if (cpu0) *cpu0 = rt::thread_cpu_ns();
      t0 = s.clock->now_ns();
      if (slot) slot->busy_since.store(t0, std::memory_order_relaxed);
    }
    ran = true;
    if (slot) slot->took.store(chunk, std::memory_order_relaxed);
    // Read after the acquiring claim, so they are the ones published with this generation.
    const RunFn run = s.run.load(std::memory_order_relaxed);
    const void* const ctx = s.ctx;
    for (std::uint64_t i = from; i < from + chunk; ++i) run_one(s, run, ctx, i, scratch);
    if (slot) s.worker_units.fetch_add(chunk, std::memory_order_relaxed);
    s.pending.fetch_sub(chunk, std::memory_order_release);
  };
  const auto next_of = [](std::uint64_t w) { return w & kIndexMask; };
  const auto end_of = [](std::uint64_t w) { return (w >> kIndexBits) & kIndexMask; };
  const std::size_t lanes = s.lanes.size();

  // Its own slice, from the front.
  if (lane < lanes) {
    std::atomic<std::uint64_t>& own = s.lanes[lane].word;
    for (std::uint64_t w = own.load(std::memory_order_acquire);
         (w >> kGenShift) == want && next_of(w) < end_of(w);) {
      if (own.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
        run_claimed(next_of(w), 1);
        w = own.load(std::memory_order_acquire);
      }
    }
  }
  // The shared range, in shrinking chunks.
  for (;;) {
    if ((word >> kGenShift) != want) break;
    const std::uint64_t next = next_of(word);
    const std::uint64_t end = end_of(word);
    if (next >= end) break;
    const std::uint64_t chunk = chunk_size(end - next, s.threads);
    // next + chunk <= end, so the add never reaches the end field.
    if (!s.claim.compare_exchange_weak(word, word + chunk, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      continue;
    run_claimed(next, chunk);
    word = s.claim.load(std::memory_order_acquire);
  }
  // The others' slices, from their backs, one unit at a time.
  for (std::size_t d = 1; d <= lanes; ++d) {
    std::atomic<std::uint64_t>& other = s.lanes[(lane < lanes ? lane + d : d - 1) % lanes].word;
    for (std::uint64_t w = other.load(std::memory_order_acquire);
         (w >> kGenShift) == want && next_of(w) < end_of(w);) {
      if (other.compare_exchange_weak(w, w - (std::uint64_t{1} << kIndexBits),
                                      std::memory_order_acq_rel, std::memory_order_acquire)) {
        run_claimed(end_of(w) - 1, 1);
        w = other.load(std::memory_order_acquire);
      }
    }
  }
  if (ran) {
    s.busy_ns.fetch_add(since(t0, s.clock->now_ns()), std::memory_order_relaxed);
    if (slot) slot->busy_since.store(0, std::memory_order_relaxed);
  }
  return ran;
}

void worker(Shared& s, std::size_t index, void* scratch, std::uint32_t seen) {
  WorkerSlot& slot = s.probe->slots[index];
  // The spin window is scheduling, not a result: it runs on the real clock even when a test
  // drives the deadline with a manual one, so idle workers do sleep.
  const rt::MonotonicClock& idle_clock = rt::MonotonicClock::instance();
  bool spin = true;
  std::uint64_t due = 0, lead = 0;  // the next block, once the last level sent it to sleep
  for (;;) {
    const std::uint64_t idle_from = spin ? idle_clock.now_ns() : 0;
    std::uint32_t g = seen;
    for (;;) {
      if (s.stop.load(std::memory_order_acquire)) return;
      g = s.generation.load(std::memory_order_acquire);
      if (g != seen) break;
      Idle next;
      if (spin || due != 0) {
        const std::uint64_t now = idle_clock.now_ns();
        next = spin && now - idle_from < kSpinNs ? Idle{Idle::Spin, 0} : idle_until(due, lead, now);
        if (next.kind == Idle::Until) next.until_ns -= std::min(next.until_ns, now);
      }
      if (next.kind == Idle::Spin) {
        spin_hint();
        continue;
      }
      // Once the window has passed, every check that finds nothing new sleeps again. The count
      // goes up before the futex compares `generation`, so a publisher that stored a new
      // generation either sees this sleeper or the futex sees that generation.
      slot.asleep.store(true, std::memory_order_relaxed);
      s.sleepers.fetch_add(1, std::memory_order_seq_cst);
      rt::futex_wait(
          s.generation, seen,
          next.kind == Idle::Until ? static_cast<std::int64_t>(next.until_ns) : kSleepNs);
      s.sleepers.fetch_sub(1, std::memory_order_relaxed);
      slot.asleep.store(false, std::memory_order_relaxed);
      if (next.kind == Idle::Sleep) due = 0;  // the block did not come: woken as before
    }
    const std::uint64_t w0 = s.clock->now_ns();
    std::uint64_t c0 = 0;
    const bool ran = claim_units(s, g, scratch, &slot, &c0, index + 1);
    spin = s.linger.load(std::memory_order_relaxed);
    due = spin ? 0 : s.next_block.load(std::memory_order_relaxed);
    lead = s.lead.load(std::memory_order_relaxed);
    // A wake-up that lost every claim to the others ran nothing and is no figure.
    const std::uint64_t wall = ran ? since(w0, s.clock->now_ns()) : 0;
    if (wall > slot.worst_wall.load(std::memory_order_relaxed)) {
      // The CPU time first: a report that takes the new wall time takes its CPU time with it.
      slot.worst_cpu.store(since(c0, rt::thread_cpu_ns()), std::memory_order_relaxed);
      slot.worst_wall.store(wall, std::memory_order_release);
    }
    seen = g;
  }
}

Pool::Pool(std::size_t count, Setup setup, MakeScratch make_scratch, const rt::Clock& clock)
    : count_(count), shared_(std::make_shared<Shared>(count, clock)) {
  scratches_.reserve(count + 1);
  for (std::size_t i = 0; i <= count; ++i)
    scratches_.push_back(make_scratch ? make_scratch() : nullptr);
  threads_.reserve(count);
  // Workers start from the generation of the building, not of their own start: one that comes
  // up after the first level was published still joins it.
  const std::uint32_t seen = shared_->generation.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([shared = shared_, i, setup, scratch = scratches_[i].get(), seen] {
        try {
          rt::set_flush_to_zero();
          rt::name_thread("cv-worker-" + std::to_string(i));
          // The start-up (priority, workgroup, its log line) and its release may allocate: the
          // role marks only the real-time loop.
          std::shared_ptr<void> guard = setup ? setup(i) : nullptr;
          rt::set_role(rt::Role::PoolWorker);
          worker(*shared, i, scratch, seen);
          rt::set_role(rt::Role::None);
        } catch (...) {
          // A worker that fails leaves the others and the caller to run the units.
        }
      });
    } catch (const std::system_error&) {
      threads_.emplace_back();  // not started; `threads` keeps counting it
    }
  }
}

Pool::~Pool() {
  Shared& s = *shared_;
  // Units of an abandoned level may still be inside what the caller is about to free.
  while (s.pending.load(std::memory_order_acquire) != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  s.stop.store(true, std::memory_order_release);
  s.generation.fetch_add(1, std::memory_order_release);
  rt::futex_wake_all(s.generation);
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

std::size_t Pool::started() const {
  std::size_t n = 0;
  for (const std::thread& t : threads_) n += t.joinable() ? 1 : 0;
  return n;
}

bool Pool::publish(const void* ctx, std::size_t bytes, RunFn run, std::uint64_t first,
                   std::uint64_t end, std::uint64_t deadline_ns, bool last,
                   const std::uint64_t* cost) {
  Shared& s = *shared_;
  if (end <= first) return true;
  // A level abandoned at its deadline still runs; publishing over it would mix two levels.
  if (s.pending.load(std::memory_order_acquire) != 0) return false;
  if (end > kIndexMask) {
    // Beyond what the claim word holds (no plan comes near it): run it here, in order.
    for (std::uint64_t i = first; i < end; ++i) run_here(ctx, run, i);
    return true;
  }

  const std::uint64_t t0 = s.clock->now_ns();
  if (!in_block_) {
    // A block's first level: the next block is due a period (the time since the last
    // block's first level) from now.
    const rt::MonotonicClock& real = rt::MonotonicClock::instance();
    const std::uint64_t now = s.clock == &real ? t0 : real.now_ns();
    const std::uint64_t period = since(block_start_, now);
    const bool known = block_start_ != 0 && period > 0 && period <= kMaxPeriodNs;
    s.lead.store(known ? std::min(kLeadNs, period / 8) : 0, std::memory_order_relaxed);
    s.next_block.store(known ? now + period : 0, std::memory_order_relaxed);
    block_start_ = now;
  }
  in_block_ = !last;
  std::memcpy(s.ctx, ctx, bytes);
  s.run.store(run, std::memory_order_relaxed);
  s.pending.store(end - first, std::memory_order_relaxed);
  s.linger.store(!last, std::memory_order_relaxed);
  const std::uint32_t g = s.generation.load(std::memory_order_relaxed) + 1;
  // One slice per participant while there are units for each, cut where the cost reaches
  // each participant's share; a slice is the same units for the same participant every block.
  const std::uint64_t units = end - first;
  const std::uint64_t slices = std::min<std::uint64_t>(units, s.lanes.size());
  if (slices > 1) {
    std::uint64_t from = first;
    for (std::uint64_t j = 0; j < slices; ++j) {
      const std::uint64_t to = std::max(from, first + slice_end(cost, units, slices, j));
      s.lanes[j].word.store(pack_claim(g, from, to), std::memory_order_relaxed);
      from = to;
    }
    s.claim.store(pack_claim(g, end, end), std::memory_order_release);
  } else {
    s.claim.store(pack_claim(g, first, end), std::memory_order_release);
  }
  s.generation.store(g, std::memory_order_seq_cst);
  if (s.sleepers.load(std::memory_order_seq_cst) != 0) {
    // The caller takes units too: a level of k units needs at most k - 1 workers.
    if (end - first - 1 >= count_)
      rt::futex_wake_all(s.generation);
    else
      for (std::uint64_t k = 1; k < end - first; ++k) rt::futex_wake_one(s.generation);
  }

  claim_units(s, g, scratch(), nullptr, nullptr, 0);

  std::uint64_t now = 0;
  for (std::uint32_t spins = 0;; ++spins) {
    if (s.pending.load(std::memory_order_acquire) == 0) return true;
    if (spins % kSpinsPerClockRead == 0) {
      now = s.clock->now_ns();
      if (now > deadline_ns) break;
    }
    spin_hint();
  }

  Probe& p = *s.probe;
  p.level_units.store(end - first, std::memory_order_relaxed);
  p.left.store(s.pending.load(std::memory_order_relaxed), std::memory_order_relaxed);
  p.level_budget.store(since(t0, deadline_ns), std::memory_order_relaxed);
  for (WorkerSlot& w : p.slots) {
    const std::uint64_t from = w.busy_since.load(std::memory_order_relaxed);
    w.held.store(from != 0 ? since(from, now) : 0, std::memory_order_relaxed);
  }
  return false;
}

void Pool::run_here(const void* ctx, RunFn run, std::uint64_t unit) {
  Shared& s = *shared_;
  const std::uint64_t t0 = s.clock->now_ns();
  run_one(s, run, ctx, unit, scratch());
  s.busy_ns.fetch_add(since(t0, s.clock->now_ns()), std::memory_order_relaxed);
}

}  // namespace engine::pool
