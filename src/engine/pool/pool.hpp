#pragma once
// The real-time worker pool: spreads the independent units of one level of an audio block over
// worker threads while the calling (audio) thread works beside them. The pool knows nothing of
// audio: a publisher hands it a context, a unit function and a range of unit indexes.
//
// Threads meet only through atomics: one packed claim word hands out chunks of units, `pending`
// counts what is not yet finished, `generation` is the word sleeping workers wait on.
//
// A level runs on the pool's own copy of its context: units of a level abandoned at its deadline
// run on after the caller has returned and reused the memory its context was in.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/rt/rt.hpp"

namespace engine::pool {

// Runs unit `unit` of the published level with the level's context and the running thread's own
// scratch. It may throw: the pool counts the throw as a panic and goes on with the next unit.
using RunFn = void (*)(const void* ctx, std::uint64_t unit, void* scratch);

// The most a level's context may hold; it is copied into the pool with the level.
inline constexpr std::size_t kContextBytes = 64;
template <class Ctx>
inline constexpr bool kLevelContext = std::is_trivially_copyable_v<Ctx> &&
                                      sizeof(Ctx) <= kContextBytes && alignof(Ctx) <= 64;

// Makes one participant's work buffers. Called on the building thread, once per worker and
// once for the caller, so the memory is made and touched off the audio threads. An empty
// function gives every participant a null scratch.
using MakeScratch = std::function<std::shared_ptr<void>()>;

// Runs first on each worker thread (after flush-to-zero), with the worker's index; what it
// returns lives as long as the worker loop and is dropped on that thread when the loop ends
// (the stream's setup leaves its device workgroup that way). An empty function does nothing.
using Setup = std::function<std::shared_ptr<void>(std::size_t worker)>;

// Adapts `void f(const Ctx&, std::uint64_t unit, S& scratch)` to a RunFn.
template <class Ctx, class S, void (*F)(const Ctx&, std::uint64_t, S&)>
void typed_run(const void* ctx, std::uint64_t unit, void* scratch) {
  F(*static_cast<const Ctx*>(ctx), unit, *static_cast<S*>(scratch));
}
// A MakeScratch that value-initialises an S per participant.
template <class S>
MakeScratch scratch_of() {
  return [] { return std::static_pointer_cast<void>(std::make_shared<S>()); };
}

// Spins this long after a wake-up's last unit before sleeping: the block's next levels follow
// within microseconds and should find the workers awake (not after the block's last level).
inline constexpr std::uint64_t kSpinNs = 20'000;
// A worker sent to sleep by a block's last level wakes this long before the next block is due
// (predicted from the starts of the last two) and spins until it comes, or as long again after
// it was due: waking a sleeper takes tens of microseconds on a busy or virtual machine, which the
// block's first level would otherwise wait for. At most an eighth of the period.
inline constexpr std::uint64_t kLeadNs = 100'000;
// Blocks further apart than this are not a device's period: no prediction.
inline constexpr std::uint64_t kMaxPeriodNs = 50'000'000;

// What a worker with nothing to run does at `now` when the next block is due at `due` (0: not
// known) with `lead`: sleep until `until_ns` (the lead before it), spin, or sleep until woken.
struct Idle {
  enum Kind { Until, Spin, Sleep } kind = Sleep;
  std::uint64_t until_ns = 0;
};
Idle idle_until(std::uint64_t due, std::uint64_t lead, std::uint64_t now);

// The longest single sleep on `generation`: a lost wake-up costs at most this much of one
// worker's help, never correctness.
inline constexpr std::int64_t kSleepNs = 100'000'000;

// Claim word: bits 0-21 next unit, 22-43 end of the range (exclusive), 44-63 generation.
inline constexpr std::uint64_t kIndexBits = 22;
inline constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
inline constexpr std::uint64_t kGenShift = 2 * kIndexBits;
inline constexpr std::uint64_t kGenMask = (std::uint64_t{1} << 20) - 1;

constexpr std::uint64_t pack_claim(std::uint32_t generation, std::uint64_t next,
                                   std::uint64_t end) {
  return (std::uint64_t{generation} & kGenMask) << kGenShift | (end & kIndexMask) << kIndexBits |
         (next & kIndexMask);
}

// A participant's lane: the slice of a level it starts on (a claim word as above). The caller's
// is lane 0, worker i's lane i + 1; each takes its own from the front, then takes others' from
// their backs when its own is done, so a participant runs the same units block after block.
struct alignas(64) Lane {
  std::atomic<std::uint64_t> word{0};
};

// Clock reads while the publisher waits for a level's last units: one every this many spins.
inline constexpr std::uint32_t kSpinsPerClockRead = 64;

// Units one claim takes: 1 while fewer than threads × 8 remain, else remaining ÷ (threads × 8)
// up to 64, so early claims take big pieces and the tail is shared finely.
constexpr std::uint64_t chunk_size(std::uint64_t remaining, std::uint64_t threads) {
  const std::uint64_t d = threads * 8;
  if (remaining < d) return 1;
  const std::uint64_t c = remaining / d;
  return c < 64 ? c : 64;
}

// The processor's spin-wait hint.
inline void spin_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One worker's diagnostics. Written by its worker (except `held`, written on a stall by the
// caller) and read by reports; single relaxed words, so a report may catch a slot mid-update.
struct alignas(64) WorkerSlot {
  std::atomic<std::uint64_t> busy_since{0};  // clock time of the wake-up's first claim; 0: none
  std::atomic<std::uint64_t> took{0};        // units in the chunk claimed last
  std::atomic<std::uint64_t> held{0};        // on a stall: time since its first claim, ns
  std::atomic<std::uint64_t> worst_wall{0};  // longest wake-up that ran units since a report, ns
  std::atomic<std::uint64_t> worst_cpu{0};   // thread CPU time of that wake-up, ns
  std::atomic<bool> asleep{false};           // sleeping on `generation`
};

// Stall diagnostics, filled by the caller when a level misses its deadline. The stream keeps a
// second handle for its reports.
struct Probe {
  explicit Probe(std::size_t workers) : slots(workers) {}

  std::vector<WorkerSlot> slots;  // one per worker, by index; never resized
  std::atomic<std::uint64_t> level_units{0};
  std::atomic<std::uint64_t> left{0};          // units still pending at the deadline
  std::atomic<std::uint64_t> level_budget{0};  // publish to deadline, ns (0 if already past)

  // "level_units=N left=N level_budget_us=N | w0 held_us=N took=N asleep=false
  // worst_wall_us=N worst_cpu_us=N | w1 ...". Takes each slot's two worst values (they read 0
  // until the next worse wake-up).
  std::string report();
};

// Claim state shared by the caller and every worker.
struct Shared {
  Shared(std::size_t workers, const rt::Clock& clock);

  std::shared_ptr<Probe> probe;
  const rt::Clock* clock;  // deadline, probe and busy times; outlives the pool
  std::uint64_t threads;   // participants: workers + 1; never 0

  alignas(64) std::atomic<std::uint64_t> claim{0};
  // One per participant; a level published by slices leaves `claim` empty (next = end) and
  // holds its units here. Those of an earlier generation are always exhausted.
  std::vector<Lane> lanes;
  alignas(64) std::atomic<std::uint64_t> pending{0};
  // The published level's context and function: written before the release store of `claim`
  // and only once `pending` is 0, read after an acquiring claim.
  alignas(64) std::byte ctx[kContextBytes]{};
  std::atomic<RunFn> run{nullptr};
  alignas(64) std::atomic<std::uint32_t> generation{0};  // low 20 bits = the claim's generation
  std::atomic<bool> stop{false};
  // False when the published level is the block's last: its workers sleep at once when they
  // run out, since the next level is a period away.
  std::atomic<bool> linger{true};
  // Workers on their way into, or in, a sleep on `generation`: a publisher with none skips
  // the wake-up's system call.
  std::atomic<std::uint32_t> sleepers{0};
  // When the next block is due (0: not known) and how long before it the workers wake, on the
  // real monotonic clock; written by the publisher at each block's first level.
  std::atomic<std::uint64_t> next_block{0};
  std::atomic<std::uint64_t> lead{0};

  alignas(64) std::atomic<std::uint64_t> worker_units{0};  // units run by workers
  std::atomic<std::uint64_t> busy_ns{0};  // time in claimed chunks and inline units
  std::atomic<std::uint32_t> panics{0};   // units that threw
};

// Where slice j of `slices` ends among `units` units (an offset from the first): where the
// summed cost (cumulative, as `Pool::run_level` takes it; null or all 0: by count) first reaches
// j + 1 shares of the whole. The last slice ends at `units`.
std::uint64_t slice_end(const std::uint64_t* cost, std::uint64_t units, std::uint64_t slices,
                        std::uint64_t j);

// Claims units of generation `gen` and runs them until none is left or the claim word has
// moved to another generation: its own lane `lane` first (when in range), then chunks of the
// claim word, then one unit at a time from the backs of the other lanes. `slot` is the
// worker's, or null for the caller. True when it ran a unit; `cpu0`, when given, then holds the
// thread's CPU clock at its first claim (read only then: a wake-up that finds nothing makes no
// system call). The clock is read at the first claim and once at the end, not per unit.
bool claim_units(Shared& shared, std::uint32_t gen, void* scratch, WorkerSlot* slot,
                 std::uint64_t* cpu0 = nullptr, std::size_t lane = ~std::size_t{0});

// The worker loop of worker `index`, until `stop` is seen. `seen` is the last generation it
// is not to run.
void worker(Shared& shared, std::size_t index, void* scratch, std::uint32_t seen);

// The worker pool of one stream. Used only by one calling thread at a time (the audio
// callback); built and dropped on the owner side.
//
// The pool must be dropped before whatever its units touch (the plan): a level abandoned at its
// deadline runs on in the background, and dropping waits for it.
class Pool {
 public:
  // Starts `count` workers, each named "cv-worker-N" (the kernel keeps 15 bytes). A stream with
  // no workers passes no pool; a pool of 0 has the caller run every unit (benchmarks compare).
  // A thread that cannot be started is left out; the others and the caller still run every
  // unit. `clock` must outlive the pool.
  Pool(std::size_t count, Setup setup, MakeScratch make_scratch = {},
       const rt::Clock& clock = rt::MonotonicClock::instance());
  // Waits for the units of an abandoned level, then stops, wakes and joins every worker.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Publishes units first..end of a level with a copy of `ctx`, works on them too, and waits
  // (spinning, never sleeping) until all finished: true; or until the clock passes
  // `deadline_ns`: false, with the probe filled. After false, further levels are refused
  // (false at once, nothing run) while the abandoned units are still running; they keep the
  // copy, so `ctx` itself may go at once, but what it points to must stay until they finish.
  // An empty range is true at once. Only as many sleeping workers are woken as the level has
  // units beyond the caller's; `last` (the block's last level) lets them sleep at once after.
  // The units are cut into one slice per participant, equal by `cost` when given (cumulative:
  // cost[k] - cost[0] is what units first..first + k - 1 cost, end - first + 1 entries), else
  // by count; each participant starts on its own slice and takes others' only when done.
  template <class Ctx>
  bool run_level(const Ctx& ctx, RunFn run, std::uint64_t first, std::uint64_t end,
                 std::uint64_t deadline_ns, bool last = false,
                 const std::uint64_t* cost = nullptr) {
    static_assert(kLevelContext<Ctx>, "a level context is a small trivially copyable value");
    return publish(&ctx, sizeof(Ctx), run, first, end, deadline_ns, last, cost);
  }

  // Runs one unit on the calling thread with the caller's scratch, for a level of one unit that
  // is not worth waking the pool: a throw counts as a panic, the time goes into `busy_ns`.
  template <class Ctx>
  void run_inline(const Ctx& ctx, RunFn run, std::uint64_t unit) {
    static_assert(kLevelContext<Ctx>, "a level context is a small trivially copyable value");
    run_here(&ctx, run, unit);
  }

  // The caller's own scratch (the one `run_level` and `run_inline` pass).
  void* scratch() const { return scratches_.back().get(); }
  const std::shared_ptr<Probe>& probe() const { return shared_->probe; }
  // Panics since the last take; the stream adds them to its engine counters after each block.
  std::uint32_t take_panics() { return shared_->panics.exchange(0, std::memory_order_relaxed); }
  std::uint64_t worker_units() const {
    return shared_->worker_units.load(std::memory_order_relaxed);
  }
  std::uint64_t busy_ns() const { return shared_->busy_ns.load(std::memory_order_relaxed); }
  std::size_t workers() const { return count_; }
  std::size_t started() const;  // workers whose thread is running
  Shared& shared() { return *shared_; }

 private:
  bool publish(const void* ctx, std::size_t bytes, RunFn run, std::uint64_t first,
               std::uint64_t end, std::uint64_t deadline_ns, bool last, const std::uint64_t* cost);
  void run_here(const void* ctx, RunFn run, std::uint64_t unit);

  // The caller's: inside a block (a level published, not yet its last), and when the last
  // block's first level was published (real monotonic clock).
  bool in_block_ = false;
  std::uint64_t block_start_ = 0;
  std::size_t count_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<void>> scratches_;  // workers by index, then the caller's
  std::vector<std::thread> threads_;              // by index; a not-started one is empty
};

}  // namespace engine::pool
