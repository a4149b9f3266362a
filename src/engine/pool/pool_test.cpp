#include "src/engine/pool/pool.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/testing/alloc_guard.hpp"

namespace engine::pool {
namespace {

thread_local bool t_worker = false;

// The setup tests pass: it only marks the thread.
std::shared_ptr<void> mark(std::size_t) {
  t_worker = true;
  return nullptr;
}

// Waits for a condition another thread brings about; false if it never comes. Not timing:
// the bound only keeps a broken pool from hanging the test program.
template <class F>
bool wait_until(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

bool all_asleep(Pool& pool) {
  for (WorkerSlot& s : pool.probe()->slots)
    if (!s.asleep.load()) return false;
  return true;
}

// Most tests' level context is a pointer to their fixture, which the pool copies.
template <class T>
T& fixture(const void* ctx) {
  return **static_cast<T* const*>(ctx);
}

constexpr std::uint64_t kStart = 1'000'000'000;  // a manual clock's start; busy_since 0 means idle
constexpr std::uint64_t kFar = ~std::uint64_t{0};

TEST(Pool, ChunkShrinksAsTheLevelDrains) {
  struct Case {
    std::uint64_t remaining, threads, chunk;
  };
  for (const Case c : {Case{100, 3, 4}, Case{10, 3, 1}, Case{10000, 3, 64}, Case{23, 3, 1},
                       Case{24, 3, 1}, Case{48, 3, 2}, Case{1, 1, 1}, Case{4096, 8, 64}})
    EXPECT_EQ(chunk_size(c.remaining, c.threads), c.chunk) << c.remaining << "/" << c.threads;
}

// Drives claim_units directly on a hand-published claim word, as a worker would.
struct Claimed {
  Shared shared;
  WorkerSlot slot;
  std::vector<std::uint64_t> units;  // in the order run
  std::vector<std::uint64_t> took;   // the slot's chunk when each unit ran

  explicit Claimed(const rt::Clock& clock) : shared(2, clock) {}  // 3 participants

  static void run(const void* ctx, std::uint64_t unit, void*) {
    auto& c = fixture<Claimed>(ctx);
    c.units.push_back(unit);
    c.took.push_back(c.slot.took.load());
  }
  void publish(std::uint32_t gen, std::uint64_t first, std::uint64_t end) {
    Claimed* self = this;
    std::memcpy(shared.ctx, &self, sizeof self);
    shared.run = &Claimed::run;
    shared.pending = end > first ? end - first : 0;
    shared.claim = pack_claim(gen, first, end);
    shared.generation = gen;
  }
};

TEST(Pool, ClaimRunsTheWholeRangeInShrinkingChunks) {
  rt::ManualClock clock(kStart);
  Claimed c(clock);
  c.publish(1, 0, 100);
  claim_units(c.shared, 1, nullptr, &c.slot);
  ASSERT_EQ(c.units.size(), 100u);
  for (std::uint64_t i = 0; i < 100; ++i) ASSERT_EQ(c.units[i], i);
  EXPECT_EQ(c.took.front(), 4u);  // 100 ÷ (3 × 8)
  EXPECT_EQ(c.took.back(), 1u);   // the tail one at a time
  EXPECT_EQ(c.shared.pending.load(), 0u);
  EXPECT_EQ(c.shared.worker_units.load(), 100u);
  EXPECT_EQ(c.slot.busy_since.load(), 0u);
  EXPECT_EQ(c.shared.claim.load(), pack_claim(1, 100, 100));
}

// Slices end where the summed cost first reaches each share; without costs, by count.
TEST(Pool, SlicesAreCutByCost) {
  const std::vector<std::uint64_t> dear_first{0, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  const std::vector<std::uint64_t> flat{0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint64_t> free_units{7, 7, 7, 7, 7};  // nothing costs: by count
  struct Case {
    const std::vector<std::uint64_t>* cost;
    std::uint64_t slices;
    std::vector<std::uint64_t> ends;
  };
  for (const Case& c : {Case{&dear_first, 3, {1, 1, 10}}, Case{&dear_first, 2, {1, 10}},
                        Case{&flat, 3, {2, 5, 8}}, Case{&flat, 4, {2, 4, 6, 8}},
                        Case{&free_units, 2, {2, 4}}, Case{nullptr, 3, {3, 6, 10}}}) {
    const std::uint64_t units = c.cost ? c.cost->size() - 1 : 10;
    for (std::uint64_t j = 0; j < c.slices; ++j)
      EXPECT_EQ(slice_end(c.cost ? c.cost->data() : nullptr, units, c.slices, j), c.ends[j])
          << units << " units, slice " << j << " of " << c.slices;
  }
}

// Between blocks a worker sleeps until the lead before the next is due, spins through the
// lead and as long after, then sleeps until woken; without a prediction it only sleeps.
TEST(Pool, IdleWorkersWakeALeadBeforeTheNextBlock) {
  struct Case {
    std::uint64_t due, lead, now;
    Idle::Kind kind;
    std::uint64_t until;
  };
  for (const Case& c :
       {Case{0, 100, 500, Idle::Sleep, 0}, Case{1000, 0, 500, Idle::Sleep, 0},
        Case{1000, 100, 500, Idle::Until, 900}, Case{1000, 100, 899, Idle::Until, 900},
        Case{1000, 100, 900, Idle::Spin, 0}, Case{1000, 100, 1099, Idle::Spin, 0},
        Case{1000, 100, 1100, Idle::Sleep, 0}}) {
    const Idle got = idle_until(c.due, c.lead, c.now);
    EXPECT_EQ(got.kind, c.kind) << c.due << " " << c.lead << " " << c.now;
    EXPECT_EQ(got.until_ns, c.until) << c.due << " " << c.lead << " " << c.now;
  }
}

// A participant runs its own lane from the front, then takes the others' from their backs.
TEST(Pool, ALaneRunsItsOwnSliceThenTakesOthersFromTheirBacks) {
  rt::ManualClock clock(kStart);
  Claimed c(clock);
  c.publish(1, 10, 10);  // the shared range empty: the units are in the lanes
  c.shared.pending = 10;
  c.shared.lanes[0].word = pack_claim(1, 0, 4);
  c.shared.lanes[1].word = pack_claim(1, 4, 6);
  c.shared.lanes[2].word = pack_claim(1, 6, 10);
  EXPECT_TRUE(claim_units(c.shared, 1, nullptr, &c.slot, nullptr, 1));
  EXPECT_EQ(c.units, (std::vector<std::uint64_t>{4, 5, 9, 8, 7, 6, 3, 2, 1, 0}));
  EXPECT_EQ(c.shared.pending.load(), 0u);
  EXPECT_EQ(c.slot.busy_since.load(), 0u);
  // A lane of an earlier generation is not taken.
  c.units.clear();
  c.publish(2, 10, 10);
  c.shared.pending = 2;
  c.shared.lanes[0].word = pack_claim(1, 0, 2);
  EXPECT_FALSE(claim_units(c.shared, 2, nullptr, &c.slot, nullptr, 0));
  EXPECT_TRUE(c.units.empty());
}

// A claim that takes nothing says so and reads no CPU clock (a wake-up that lost every claim
// makes no system call); one that runs units gives the thread's CPU clock at its first claim.
TEST(Pool, StaleOrExhaustedClaimTakesNothing) {
  rt::ManualClock clock(kStart);
  Claimed c(clock);
  constexpr std::uint64_t kUnread = ~std::uint64_t{0};
  std::uint64_t cpu0 = kUnread;
  // A worker that saw generation 1 while 2 is published claims nothing of 2.
  c.publish(2, 0, 10);
  EXPECT_FALSE(claim_units(c.shared, 1, nullptr, &c.slot, &cpu0));
  EXPECT_TRUE(c.units.empty());
  EXPECT_EQ(cpu0, kUnread);
  EXPECT_EQ(c.shared.claim.load(), pack_claim(2, 0, 10));
  EXPECT_EQ(c.shared.pending.load(), 10u);
  // The generation field holds 20 bits: a wrapped 32-bit generation still matches.
  const std::uint64_t before = rt::thread_cpu_ns();
  EXPECT_TRUE(claim_units(c.shared, 2 + (1u << 20), nullptr, &c.slot, &cpu0));
  EXPECT_EQ(c.units.size(), 10u);
  EXPECT_NE(cpu0, kUnread);
  EXPECT_GE(cpu0, before);
  EXPECT_LE(cpu0, rt::thread_cpu_ns());
  // A range whose next index reached its end.
  c.units.clear();
  cpu0 = kUnread;
  c.publish(3, 10, 10);
  EXPECT_FALSE(claim_units(c.shared, 3, nullptr, &c.slot, &cpu0));
  EXPECT_TRUE(c.units.empty());
  EXPECT_EQ(cpu0, kUnread);
}

// Units that add their index into their own cell; the caller checks the sums after each level,
// so a unit run twice, skipped, or not visible to the caller shows.
struct Cells {
  std::vector<std::uint64_t> cell;
  std::uint64_t throw_at = kFar;

  explicit Cells(std::size_t n) : cell(n, 0) {}
  static void run(const void* ctx, std::uint64_t unit, void*) {
    auto& c = fixture<Cells>(ctx);
    if (unit == c.throw_at) throw std::runtime_error("unit fault");
    c.cell[unit] += unit + 1;
  }
};

TEST(Pool, EveryUnitRunsOnceAndIsVisibleToTheCaller) {
  rt::ManualClock clock(kStart);
  Pool pool(4, mark, {}, clock);
  EXPECT_EQ(pool.started(), 4u);
  Cells cells(600);
  // Uneven summed costs (runs of free units among dear ones) for every other level's slices.
  std::vector<std::uint64_t> cost(601, 0);
  for (std::size_t i = 1; i < cost.size(); ++i) cost[i] = cost[i - 1] + (i % 5 == 0 ? 40 : i % 3);
  const std::uint64_t levels = 300;
  for (std::uint64_t l = 0; l < levels; ++l) {
    // Ranges that start past 0 and vary in length, down to a single unit.
    const std::uint64_t first = l % 7, end = first + 1 + (l * 37) % 590;
    ASSERT_TRUE(pool.run_level(&cells, &Cells::run, first, end, kFar, false,
                               l % 2 ? cost.data() + first : nullptr));
    for (std::uint64_t i = first; i < end; ++i) cells.cell[i] -= i + 1;
    for (std::uint64_t i = 0; i < cells.cell.size(); ++i) ASSERT_EQ(cells.cell[i], 0u) << i;
  }
  EXPECT_TRUE(pool.run_level(&cells, &Cells::run, 5, 5, kFar));  // empty: nothing to do
  EXPECT_EQ(pool.take_panics(), 0u);
}

TEST(Pool, ThrowingUnitIsCountedAndTheLevelCompletes) {
  rt::ManualClock clock(kStart);
  Pool pool(2, mark, {}, clock);
  Cells cells(200);
  for (std::uint64_t at : {0u, 7u, 199u}) {
    cells.throw_at = at;
    ASSERT_TRUE(pool.run_level(&cells, &Cells::run, 0, 200, kFar));
    EXPECT_EQ(pool.take_panics(), 1u) << at;
    EXPECT_EQ(pool.take_panics(), 0u) << "taking leaves 0";
    for (std::uint64_t i = 0; i < 200; ++i) {
      EXPECT_EQ(cells.cell[i], i == at ? 0 : i + 1) << "unit " << i << ", throw at " << at;
      cells.cell[i] = 0;
    }
  }
  // A single unit run inline is guarded the same way.
  cells.throw_at = 3;
  pool.run_inline(&cells, &Cells::run, 3);
  pool.run_inline(&cells, &Cells::run, 4);
  EXPECT_EQ(pool.take_panics(), 1u);
  EXPECT_EQ(cells.cell[4], 5u);
}

// Workers block inside their unit until released; the caller's first unit waits until all of
// them are inside, then moves the manual clock past the deadline.
struct Stuck {
  rt::ManualClock* clock;
  std::size_t workers;
  std::uint64_t overrun;
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<bool> released{false};
  std::atomic<bool> moved{false};
  std::atomic<std::uint64_t> ran{0};
  std::atomic<std::uint64_t> last_tag{0};

  static void run(const void* ctx, std::uint64_t, void*) { hold(fixture<Stuck>(ctx)); }
  static void hold(Stuck& s) {
    s.ran.fetch_add(1);
    if (t_worker) {
      s.inside.fetch_add(1);
      wait_until([&] { return s.released.load(); });
      s.finished.fetch_add(1);
    } else if (!s.moved.exchange(true)) {
      wait_until([&] { return s.inside.load() == s.workers; });
      s.clock->advance(s.overrun);
    }
  }
};

TEST(Pool, MissedDeadlineFillsTheProbeAndTheLevelRunsOn) {
  rt::ManualClock clock(kStart);
  Stuck stuck{&clock, 3, 5'000'000};
  auto pool = std::make_unique<Pool>(3, mark, MakeScratch{}, clock);
  // 20 units among 4 participants go out one at a time: each worker holds exactly one.
  EXPECT_FALSE(pool->run_level(&stuck, &Stuck::run, 0, 20, kStart + 1'000'000));
  EXPECT_EQ(stuck.inside.load(), 3u);
  const Probe& p = *pool->probe();
  EXPECT_EQ(p.level_units.load(), 20u);
  EXPECT_EQ(p.left.load(), 3u);
  EXPECT_EQ(p.level_budget.load(), 1'000'000u);
  for (const WorkerSlot& w : p.slots) {
    EXPECT_EQ(w.held.load(), 5'000'000u);
    EXPECT_EQ(w.took.load(), 1u);
  }

  // Publishing over the abandoned level is refused while its units run.
  EXPECT_FALSE(pool->run_level(&stuck, &Stuck::run, 0, 4, kFar));
  EXPECT_EQ(stuck.ran.load(), 20u);

  std::string report = pool->probe()->report();
  EXPECT_EQ(report.rfind("level_units=20 left=3 level_budget_us=1000 | w0 held_us=5000 took=1 "
                         "asleep=false",
                         0),
            0u)
      << report;

  stuck.released = true;
  Shared& sh = pool->shared();
  ASSERT_TRUE(wait_until([&] {
    for (const WorkerSlot& w : p.slots)
      if (w.worst_wall.load() == 0) return false;
    return sh.pending.load() == 0;
  }));
  // Every worker's wake-up lasted the 5 ms the clock moved while it was stuck; reported once.
  report = pool->probe()->report();
  for (int i = 0; i < 3; ++i) {
    const std::string w = " | w" + std::to_string(i) + " held_us=5000 took=1 asleep=";
    EXPECT_NE(report.find(w), std::string::npos) << report;
  }
  std::size_t worst = 0;
  for (auto at = report.find(" worst_wall_us=5000 "); at != std::string::npos;
       at = report.find(" worst_wall_us=5000 ", at + 1))
    ++worst;
  EXPECT_EQ(worst, 3u) << report;
  report = pool->probe()->report();
  std::size_t zeros = 0;
  for (auto at = report.find(" worst_wall_us=0 worst_cpu_us=0"); at != std::string::npos;
       at = report.find(" worst_wall_us=0 worst_cpu_us=0", at + 1))
    ++zeros;
  EXPECT_EQ(zeros, 3u) << report;

  // Once the background units are done the pool takes levels again.
  Cells cells(64);
  EXPECT_TRUE(pool->run_level(&cells, &Cells::run, 0, 64, kFar));
  EXPECT_EQ(cells.cell[63], 64u);
  pool.reset();
}

// A level context as the block cycle makes one: a value on the caller's stack. After the caller
// gave up on the level it reuses that stack; units still running must not see it change.
struct Tagged {
  Stuck* stuck;
  std::uint64_t tag;
  static void run(const void* ctx, std::uint64_t, void*) {
    const auto& t = *static_cast<const Tagged*>(ctx);
    Stuck& s = *t.stuck;
    Stuck::hold(s);
    if (t_worker) s.last_tag.store(t.tag);  // read after the hold, as a unit reads on
  }
};

TEST(Pool, AbandonedUnitsKeepTheContextTheLevelWasPublishedWith) {
  rt::ManualClock clock(kStart);
  Stuck stuck{&clock, 2, 10};
  auto pool = std::make_unique<Pool>(2, mark, MakeScratch{}, clock);
  Tagged ctx{&stuck, 7};
  EXPECT_FALSE(pool->run_level(ctx, &Tagged::run, 0, 8, kStart));
  ctx.tag = 666;  // the caller has moved on and its stack holds something else
  stuck.released = true;
  pool.reset();  // waits for the abandoned units
  EXPECT_EQ(stuck.finished.load(), 2u);
  EXPECT_EQ(stuck.last_tag.load(), 7u);
}

TEST(Pool, DroppingWaitsForAnAbandonedLevel) {
  rt::ManualClock clock(kStart);
  Stuck stuck{&clock, 2, 10};
  auto pool = std::make_unique<Pool>(2, mark, MakeScratch{}, clock);
  EXPECT_FALSE(pool->run_level(&stuck, &Stuck::run, 0, 8, kStart));
  // Released while (or before) the pool is dropped; the drop returns only after both units.
  std::thread releaser([&] { stuck.released = true; });
  pool.reset();
  EXPECT_EQ(stuck.finished.load(), 2u);
  releaser.join();
}

TEST(Pool, SleepingWorkersWakeForALevelAndForTheDrop) {
  rt::ManualClock clock(kStart);
  std::atomic<int> ended{0};
  auto pool = std::make_unique<Pool>(
      4,
      [&](std::size_t) {
        t_worker = true;
        return std::shared_ptr<void>(nullptr, [&](void*) { ended.fetch_add(1); });
      },
      MakeScratch{}, clock);
  ASSERT_TRUE(wait_until([&] { return all_asleep(*pool); }));

  // The caller's units wait until a worker has run one, so the level needs a woken worker.
  struct Ctx {
    std::atomic<bool> worker_ran{false};
    static void run(const void* ctx, std::uint64_t, void*) {
      auto& c = fixture<Ctx>(ctx);
      if (t_worker)
        c.worker_ran = true;
      else
        wait_until([&] { return c.worker_ran.load(); });
    }
  } ctx;
  EXPECT_TRUE(pool->run_level(&ctx, &Ctx::run, 0, 64, kFar));
  EXPECT_TRUE(ctx.worker_ran.load());
  EXPECT_GT(pool->worker_units(), 0u);

  ASSERT_TRUE(wait_until([&] { return all_asleep(*pool); }));
  pool.reset();
  EXPECT_EQ(ended.load(), 4) << "every setup result dropped as its worker ended";
}

TEST(Pool, WorkersFlushDenormalsCarryTheirNameAndDropTheirSetupOnTheirThread) {
  struct Seen {
    bool ftz = false;
    char name[16] = {};
    std::thread::id setup_on, dropped_on;
  };
  std::array<Seen, 3> seen;
  {
    Pool pool(3, [&](std::size_t i) {
      seen[i].ftz = rt::flush_to_zero_on();
      pthread_getname_np(pthread_self(), seen[i].name, sizeof seen[i].name);
      seen[i].setup_on = std::this_thread::get_id();
      return std::shared_ptr<void>(
          nullptr, [&, i](void*) { seen[i].dropped_on = std::this_thread::get_id(); });
    });
    EXPECT_EQ(pool.workers(), 3u);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].ftz) << i;
    EXPECT_EQ(std::string(seen[i].name), "cv-worker-" + std::to_string(i));
    EXPECT_NE(seen[i].setup_on, std::thread::id());
    EXPECT_EQ(seen[i].dropped_on, seen[i].setup_on) << i;
  }
}

// A scratch used by two threads is a fault: it would mix their work buffers.
struct OwnScratch {
  std::array<float, 1024> buf{};
  std::thread::id owner;
};
struct ScratchCtx {
  std::atomic<int> shared_scratch{0};
  static void run(ScratchCtx* const& c, std::uint64_t, OwnScratch& s) {
    if (s.owner == std::thread::id())
      s.owner = std::this_thread::get_id();
    else if (s.owner != std::this_thread::get_id())
      c->shared_scratch.fetch_add(1);
    s.buf[0] += 1.0f;
  }
};

TEST(Pool, EachThreadRunsWithItsOwnScratch) {
  using Scratch = OwnScratch;
  constexpr RunFn run = &typed_run<ScratchCtx*, OwnScratch, &ScratchCtx::run>;
  ScratchCtx ctx;
  Pool pool(3, mark, scratch_of<Scratch>());
  ASSERT_NE(pool.scratch(), nullptr);
  for (int l = 0; l < 200; ++l) ASSERT_TRUE(pool.run_level(&ctx, run, 0, 97, kFar));
  pool.run_inline(&ctx, run, 0);
  EXPECT_EQ(ctx.shared_scratch.load(), 0);
  EXPECT_GT(static_cast<Scratch*>(pool.scratch())->buf[0], 0.0f);
}

TEST(Pool, NoAllocationOnTheAudioPath) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime allocates through operator new on the threads it watches; the
  // plain build is where this count means something.
  GTEST_SKIP() << "allocation counts are the plain build's";
#endif
  struct Ctx {
    std::vector<float> out = std::vector<float>(256, 0.0f);
    static void run(const void* ctx, std::uint64_t unit, void*) {
      fixture<Ctx>(ctx).out[unit] += 1.0f;
    }
  };
  for (std::size_t workers : {0u, 4u}) {
    rt::ManualClock clock(kStart, 1);
    Ctx ctx;
    Pool pool(workers, mark, {}, clock);
    // Let the workers finish starting (they allocate before their role is set).
    ASSERT_TRUE(pool.run_level(&ctx, &Ctx::run, 0, 256, kFar));
    const rt::testing::AllocGuard caller, pooled(rt::Role::PoolWorker);
    for (int block = 0; block < 2000; ++block) {
      // A block of levels as the block cycle makes them: wide, narrow, one unit inline.
      ASSERT_TRUE(pool.run_level(&ctx, &Ctx::run, 0, 256, kFar));
      ASSERT_TRUE(pool.run_level(&ctx, &Ctx::run, 10, 13, kFar));
      pool.run_inline(&ctx, &Ctx::run, 200);
    }
    const long counted = caller.count() + pooled.count();
    int* volatile one = new int(1);  // volatile: the pair cannot be folded away
    delete one;                      // the guard itself works on this thread
    EXPECT_EQ(counted, 0) << workers << " workers";
    EXPECT_EQ(caller.count() + pooled.count(), 2);
    EXPECT_EQ(ctx.out[0], 2001.0f);
    EXPECT_EQ(ctx.out[200], 4001.0f);
  }
}


// A worker's start-up (priority, workgroup, its log line) may allocate; only its loop is the
// real-time path the role guards.
TEST(Pool, AWorkersStartUpIsNotItsRealTimePath) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "allocation counts are the plain build's";
#endif
  struct Ctx {
    std::vector<float> out = std::vector<float>(64, 0.0f);
    static void run(const void* ctx, std::uint64_t unit, void*) { fixture<Ctx>(ctx).out[unit] += 1.0f; }
  };
  const rt::testing::AllocGuard pooled(rt::Role::PoolWorker);
  std::atomic<int> set_up{0};
  {
    rt::ManualClock clock(kStart, 1);
    Ctx ctx;
    Pool pool(4, [&](std::size_t w) -> std::shared_ptr<void> {
      ++set_up;
      return std::make_shared<std::string>("worker " + std::to_string(w) + " is up, with a name too long to be short");
    }, {}, clock);
    ASSERT_TRUE(pool.run_level(&ctx, &Ctx::run, 0, 64, kFar));
  }  // joined: every start-up has run
  EXPECT_EQ(set_up.load(), 4);
  EXPECT_EQ(pooled.count(), 0);
}

}  // namespace
}  // namespace engine::pool
