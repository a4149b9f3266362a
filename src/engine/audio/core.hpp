#pragma once
// The clock device's callbacks. The output callback takes over handed plans, takes the cycle's
// input from the input queue, runs the plan in blocks of at most 1024 frames (with the worker
// pool while the fork flag is set), fades in and out, writes the device's format and leaves its
// timing in the shared state. The input callback converts the device's samples and queues them
// whole cycles at a time.
//
// Both are templates over the plan type so that tests can run them with a scripted plan;
// PlanTraits<P> says how a plan is driven.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/format.hpp"
#include "src/engine/audio/shared.hpp"
#include "src/engine/pool/pool.hpp"

namespace engine::audio {

// Specialised per plan type: ins, outs (channel buffers of at least 1024 frames), adopt,
// take_inputs, process (the block), level_ns, prepass_ns, level_reached.
template <class P>
struct PlanTraits;

// A plan type with follower links gives three more traits: cycle_start (plan, cycle frames,
// cycle time) once per cycle before the first block, pop_links (plan, plan inputs, block
// frames) before each block, block_output (plan, plan outputs, block frames, cycle time, fade
// gain at the block start, fade direction, fade length) after each processed block.
template <class Tr, class P>
inline constexpr bool kFollowers = requires(P& p) {
  Tr::cycle_start(p, std::uint64_t{}, std::uint64_t{});
};

// A plan type may also say that its blocks of some frames run on the calling thread alone
// (alone(plan, block frames)): a cycle of such blocks never uses the pool.
template <class Tr, class P>
inline constexpr bool kAlone = requires(const P& p) {
  Tr::alone(p, std::uint64_t{});
};

inline constexpr std::uint64_t kMaxBlock = 1024;
inline constexpr std::uint64_t kMinSlackNs = 10'000'000;

inline float fade_length(std::uint32_t rate) noexcept {
  return static_cast<float>(std::max<std::uint64_t>(std::uint64_t{rate} * 20 / 1000, 1));
}
inline float smoothing_frames(std::uint32_t rate) noexcept {
  return static_cast<float>(static_cast<double>(rate) * 5.0 / 1000.0);
}

// The worker pool and the current plan. The pool goes first: no worker may touch the plan
// once it is freed.
template <class P>
struct CallbackState {
  using Free = void (*)(P*);
  CallbackState(std::unique_ptr<pool::Pool> p, Free f) : free(f), pool(std::move(p)) {}
  ~CallbackState() {
    pool.reset();
    if (plan) free(plan);
  }
  CallbackState(const CallbackState&) = delete;
  CallbackState& operator=(const CallbackState&) = delete;

  Free free;
  std::unique_ptr<pool::Pool> pool;
  P* plan = nullptr;
};

template <class P>
class OutputCore {
 public:
  using Tr = PlanTraits<P>;
  using SharedT = BasicShared<P>;

  OutputCore(std::shared_ptr<SharedT> shared, std::shared_ptr<SampleQueue> queue,
             std::uint16_t in_channels, std::uint16_t out_channels, std::uint32_t rate,
             std::unique_ptr<pool::Pool> pool, typename CallbackState<P>::Free free)
      : shared_(std::move(shared)),
        queue_(std::move(queue)),
        state_(std::move(pool), free),
        in_ch_(in_channels),
        out_ch_(out_channels),
        rate_(rate),
        fade_len_(fade_length(rate)),
        smooth_(smoothing_frames(rate)) {}

  float fade_gain() const noexcept { return fade_; }
  const P* plan() const noexcept { return state_.plan; }
  pool::Pool* pool() const noexcept { return state_.pool.get(); }

  // One device cycle: `bytes` holds the cycle's interleaved samples in format F. Without
  // output channels `frames` gives the cycle's length (a receive-only network clock).
  template <SampleFormat F>
  void run(std::span<std::byte> bytes, std::uint64_t playback_ns,
           std::uint64_t frames = 0) noexcept;

 private:
  static void followers_start(P& p, std::uint64_t frames, std::uint64_t tc) noexcept {
    if constexpr (kFollowers<Tr, P>) Tr::cycle_start(p, frames, tc);
  }
  template <SampleFormat F>
  static void silence(std::span<std::byte> bytes) noexcept {
    using T = typename Out<F>::T;
    for (std::size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T))
      store_sample<T>(bytes.data() + i, Out<F>::silence);
  }

  struct Timing {
    std::uint64_t start = 0, duration = 0, period = 0;
  };
  struct Playback {
    std::uint64_t at = 0, period = 0;
  };

  std::optional<Playback> playback_;
  std::optional<Timing> timing_;
  std::shared_ptr<SharedT> shared_;
  std::shared_ptr<SampleQueue> queue_;
  CallbackState<P> state_;
  std::uint64_t in_ch_, out_ch_;
  std::uint32_t rate_;
  float fade_ = 0.0f;
  float fade_len_;
  float smooth_;
  bool pool_latch_ = false, stall_latch_ = false, overload_mem_ = false;
  bool first_ = true, completed_ = false;
};

template <class P>
template <SampleFormat F>
void OutputCore<P>::run(std::span<std::byte> bytes, std::uint64_t playback_ns,
                        std::uint64_t frames) noexcept {
  CV_EXPECT_ROLE(rt::Role::Audio, "the output callback");
  using T = typename Out<F>::T;
  constexpr auto rx = std::memory_order_relaxed;
  rt::set_flush_to_zero();
  SharedT& sh = *shared_;
  const std::uint64_t n = bytes.size() / sizeof(T);
  const std::uint64_t C = out_ch_, I = in_ch_;
  const std::uint64_t f = C > 0 ? n / C : frames;
  const std::uint64_t period = f * 1'000'000'000 / std::max<std::uint32_t>(rate_, 1);
  const std::uint64_t t0 = sh.time.ns();
  const bool watch_cpu = SharedT::get(sh.watch_cpu);
  const std::uint64_t on_cpu0 = watch_cpu ? rt::thread_cpu_ns() : 0;

  // A playback instant that jumped by more than one and a half periods: the device overran.
  if (playback_) {
    const std::uint64_t d = playback_ns > playback_->at ? playback_ns - playback_->at : 0;
    if (d > playback_->period + playback_->period / 2) sh.overloads.fetch_add(1, rx);
  }
  playback_ = Playback{playback_ns, period};

  // Input backlog: the first cycle starts from a clean queue; later a backlog of more than two
  // cycles is cut to the newest one.
  const std::uint64_t avail = queue_ ? queue_->size() / std::max<std::uint64_t>(I, 1) : 0;
  const std::uint64_t drop = first_ ? avail : (avail > 2 * f ? avail - f : 0);
  if (drop > 0 && completed_) sh.input_underruns.fetch_add(1, rx);
  first_ = false;
  if (queue_ && drop * I != 0) queue_->discard(drop * I);
  const bool ready = I > 0 && avail - drop >= f;
  if (I > 0 && !ready) sh.input_underruns.fetch_add(1, rx);

  const std::uint64_t tc = sh.time.ns();  // the cycle time given to the followers
  sh.output_heartbeat.store(tc / 1'000'000, rx);
  const auto f32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(f, kNoSize));
  sh.callback_size.store(f32, rx);
  sh.callbacks.fetch_add(1, rx);
  sh.frames.fetch_add(f, rx);
  atomic_min(sh.smallest_size, f32);
  atomic_max(sh.largest_size, f32);

  const bool c = SharedT::get(sh.closing);
  const bool m = SharedT::get(sh.mute);
  const float g0 = fade_;

  if (pool_latch_ || stall_latch_ || (c && g0 == 0.0f)) {
    if (c) SharedT::set(sh.faded, true);
    completed_ = false;
    silence<F>(bytes);
    return;
  }

  const std::uint64_t s = sh.time.abs();
  const std::uint64_t slack = std::max(4 * period, kMinSlackNs);
  const bool W = SharedT::get(sh.fork);
  pool::Pool* pool = state_.pool.get();
  // The thread's CPU clock is a system call: read only when a cycle on the pool may follow, the
  // only kind whose plan can miss its deadline, for the stall report's CPU figure. A plan whose
  // blocks run alone (a small console) never takes the pool, but one it hands over to may, and
  // that figure counts the adoption too: the clock is read before the first plan is taken over.
  const bool forks = W && pool;
  const auto on_pool = [&](const P* p) {
    if constexpr (kAlone<Tr, P>)
      return forks && !(p && Tr::alone(*p, std::min(f, kMaxBlock)));
    else
      return forks;
  };
  bool timed = on_pool(state_.plan);
  std::uint64_t cpu0 = timed ? rt::thread_cpu_ns() : 0;

  // Take over every handed plan, oldest first; a muted output finishes its fade first.
  std::uint64_t adopted = 0;
  if (!(m && g0 > 0.0f)) {
    while (P* p = sh.plans.pop_plan()) {
      if (!timed && forks) {
        timed = true;
        cpu0 = rt::thread_cpu_ns();
      }
      if (state_.plan) {
        Tr::adopt(*p, *state_.plan);
        sh.plans.retire(state_.plan);
        ++adopted;
      } else {
        fade_ = 0.0f;  // the first plan fades in from silence
      }
      state_.plan = p;
    }
  }
  const std::uint64_t adopt_ns = sh.time.abs() - s;

  bool completed = false;
  std::uint64_t level_sum = 0;
  std::uint64_t plan_ns = 0;  // in the plan's blocks, for an overrun's record
  P* plan = state_.plan;
  if (!plan) {
    if (ready && f > 0 && I > 0 && queue_) queue_->discard(f * I);
  } else if (followers_start(*plan, f, tc); f == 0) {
    completed = true;  // no whole frame
  } else {
    auto& ins = Tr::ins(*plan);
    auto& outs = Tr::outs(*plan);
    completed = true;
    for (std::uint64_t O = 0; O < f;) {
      const std::uint64_t S = std::min(f - O, kMaxBlock);
      if (I > 0) {
        if (ready) {
          for (std::uint64_t j = 0; j < S; ++j)
            for (std::uint64_t k = 0; k < I; ++k) {
              float v = 0.0f;
              queue_->pop(v);
              if (k < ins.size()) ins[k][j] = v;
            }
        } else {
          for (std::uint64_t k = 0; k < std::min<std::uint64_t>(I, ins.size()); ++k)
            std::fill_n(ins[k].begin(), S, 0.0f);
        }
      }
      if constexpr (kFollowers<Tr, P>) Tr::pop_links(*plan, ins, S);
      if (!c) Tr::take_inputs(*plan, ins, S);
      const std::uint64_t b = sh.time.abs();
      const bool done = Tr::process(*plan, forks ? pool : nullptr, s + slack, ins, outs, S,
                                    static_cast<float>(S) / smooth_);
      plan_ns += sh.time.abs() - b;
      if (!done) {
        const std::uint64_t now = sh.time.abs();
        sh.stall.wall.store(now - s, rx);
        sh.stall.cpu.store(timed ? rt::thread_cpu_ns() - cpu0 : 0, rx);
        sh.stall.adoption.store(adopt_ns, rx);
        sh.stall.adopted.store(adopted, rx);
        sh.stall.before_plan.store(b - s, rx);
        sh.stall.prepass.store(Tr::prepass_ns(*plan), rx);
        sh.stall.level.store(Tr::level_reached(*plan), rx);
        SharedT::set(sh.workers_stalled, true);
        stall_latch_ = true;
        completed = false;
        break;
      }
      if (pool) {
        if (const std::uint32_t k = pool->take_panics(); k != 0) {
          sh.panics.fetch_add(k, rx);
          pool_latch_ = true;
          SharedT::set(sh.error, true);
          completed = false;
          break;
        }
        if (W) {
          const auto& lv = Tr::level_ns(*plan);
          for (std::size_t i = 0; i < lv.size(); ++i) {
            if (i < kLevelMaxima) atomic_max(sh.level_max[i], lv[i]);
            level_sum += lv[i];
          }
        }
      }
      const bool down = c || m;
      if constexpr (kFollowers<Tr, P>)
        Tr::block_output(*plan, outs, S, tc, fade_, down ? -1.0f : 1.0f, fade_len_);
      for (std::uint64_t j = 0; j < S; ++j) {
        const float q = fade_ / fade_len_;
        std::byte* frame = bytes.data() + ((O + j) * C) * sizeof(T);
        for (std::uint64_t k = 0; k < C; ++k) {
          const float y = k < outs.size() ? q * outs[k][j] : 0.0f;
          store_sample<T>(frame + k * sizeof(T), Out<F>::conv(y));
        }
        fade_ = down ? std::max(fade_ - 1.0f, 0.0f) : std::min(fade_ + 1.0f, fade_len_);
      }
      O += S;
    }
  }

  SharedT::set(sh.mute_reached, m && g0 == 0.0f);

  const std::uint64_t t1 = sh.time.ns();
  const std::uint64_t w = t1 > t0 ? t1 - t0 : 0;
  atomic_max(sh.longest_busy, w);
  sh.busy[std::min<std::uint64_t>(w / kBusyStepNs, kBusyBuckets - 1)].fetch_add(1, rx);
  if (w > period / 2) sh.over_half.fetch_add(1, rx);

  const std::uint64_t K = pool ? pool->shared().busy_ns.exchange(0, rx) : 0;
  const std::uint64_t L = W ? K + (w > level_sum ? w - level_sum : 0) : w;
  atomic_max(sh.longest_serial, L);
  sh.serial[std::min<std::uint64_t>(L * 20 / std::max<std::uint64_t>(period, 1),
                                    kSerialBuckets - 1)]
      .fetch_add(1, rx);

  const std::uint64_t e = w > adopt_ns ? w - adopt_ns : 0;
  if (e > period / 2 && !W) {
    const bool was = overload_mem_;
    overload_mem_ = true;
    if (pool && (e > period || was)) SharedT::set(sh.fork, true);
  } else {
    overload_mem_ = false;
  }
  if (w > period) {
    sh.over_period.fetch_add(1, rx);
    const std::uint64_t on_cpu = watch_cpu ? rt::thread_cpu_ns() - on_cpu0 : kNoCpu;
    sh.overruns.push({t0, t1, w - period, on_cpu, plan_ns, adopt_ns});
  }

  if (timing_) {
    const std::uint64_t gap = t0 > timing_->start ? t0 - timing_->start : 0;
    atomic_max(sh.longest_gap, gap);
    if (timing_->duration < timing_->period && gap > timing_->period + timing_->period / 2)
      sh.late_wakes.fetch_add(1, rx);
  }
  timing_ = Timing{t0, w, period};

  completed_ = completed;
  if (!completed) silence<F>(bytes);
}

// The input callback's state: converts one cycle and queues it whole, or drops it whole when
// the queue has no room for it.
template <class P>
class InputCore {
 public:
  InputCore(std::shared_ptr<BasicShared<P>> shared, std::shared_ptr<SampleQueue> queue)
      : shared_(std::move(shared)), queue_(std::move(queue)) {}

  template <SampleFormat F>
  void run(std::span<const std::byte> bytes) noexcept {
    using T = typename In<F>::T;
    auto& sh = *shared_;
    sh.input_heartbeat.store(sh.time.ms(), std::memory_order_relaxed);
    const std::size_t n = bytes.size() / sizeof(T);
    if (n == 0) return;
    if (queue_->capacity() - queue_->size() < n) return;
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = In<F>::conv(load_sample<T>(bytes.data() + i * sizeof(T)));
      queue_->push(v);
      peak = std::max(peak, std::fabs(v));
    }
    atomic_max(sh.input_peak, std::bit_cast<std::uint32_t>(peak));
  }

 private:
  std::shared_ptr<BasicShared<P>> shared_;
  std::shared_ptr<SampleQueue> queue_;
};

}  // namespace engine::audio
