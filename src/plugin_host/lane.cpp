/*
 * Runs plug-in chains on audio blocks exchanged through shared segments. A pass adopts queued
 * members, handles removals, then steps the members in its list; a step copies a finished chunk's
 * input, runs the current chain and any chain it replaced, and publishes the output by storing the
 * done word last. Chains and members arrive and leave through lock-free queues as raw pointers, so
 * ownership moves with the push. A replaced chain shares its leading plug-in instances with the
 * new one, and the engine's heard epoch decides when it is handed back.
 */
#include "src/plugin_host/lane.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/plugin_host/vst3/params.hpp"

namespace plugin_host {

namespace {

// The longest delay plus one full chunk exactly fills the ring: 15360 + 1024 = 16384. A chunk can
// therefore be written first and then read back at the maximum delay without its oldest samples
// having been overwritten.
constexpr std::size_t kLine = kDelayLine;
constexpr std::uint32_t kMaxMembers = 64;

// Fills slots from up to but excluding to with the same audio, stopping at kTaps. A null taps
// pointer or an empty range copies nothing.
void copy_taps(const shm::Stereo& buf, shm::Stereo* taps, std::size_t from, std::size_t to,
               std::uint32_t frames) {
  if (!taps) return;
  for (std::size_t k = from; k < to && k < shm::kTaps; ++k)
    for (int c = 0; c < 2; ++c) std::memcpy(taps[k].ch[c], buf.ch[c], frames * sizeof(float));
}

// Moves the position by the fraction s of the remaining distance and reports both ends, so the
// caller can interpolate across the chunk. With 64 frames at 48 kHz s is 1/15, taking 1.0 towards
// 0.0 to about 0.933. Capping s at 1 prevents overshoot on long chunks, and the snap ends an
// approach that would otherwise only creep closer.
void step_ramp(vst3::Ramp& r, float s, float& before, float& after) {
  before = r.position;
  const float target = r.target.load(std::memory_order_relaxed);
  if (std::fabs(target - r.position) < 0.00001f)
    r.position = target;
  else
    r.position += std::min(s, 1.0f) * (target - r.position);
  after = r.position;
}

// Copies `n` samples of a ring of kLine from position `from` (wrapping) into `dst`.
void ring_read(const float* ring, std::uint64_t from, float* dst, std::uint32_t n) {
  const std::size_t at = from % kLine;
  // The copy splits where the ring ends: from 16380 with n = 10 it takes 4 samples at the end and
  // 6 from the start. n must not exceed kLine.
  const std::size_t first = std::min<std::size_t>(n, kLine - at);
  std::memcpy(dst, ring + at, first * sizeof(float));
  std::memcpy(dst + first, ring, (n - first) * sizeof(float));
}

// Copies `n` samples of `src` into a ring of kLine from position `to` (wrapping).
void ring_write(float* ring, std::uint64_t to, const float* src, std::uint32_t n) {
  const std::size_t at = to % kLine;
  const std::size_t first = std::min<std::size_t>(n, kLine - at);
  std::memcpy(ring + at, src, first * sizeof(float));
  std::memcpy(ring, src + first, (n - first) * sizeof(float));
}

// Σ x² in double precision over `n` samples, a multiple of 4, in four running sums so the
// additions need not wait on one another.
double sum_squares(const float* x, std::uint32_t n) {
  double s[4] = {};
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int j = 0; j < 4; ++j) s[j] += static_cast<double>(x[i + j]) * x[i + j];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// `now` comes in as the latest clock reading (taken after the previous plug-in's work) and,
// with stats, goes out as the reading at this one's end, so each plug-in costs one clock read.
// The per-sample curves are worked out once for both channels, in separate straight loops the
// compiler can vectorise; each sample's arithmetic is unchanged.
void run_one(vst3::Plugin& p, shm::Stereo& buf, std::uint32_t frames, shm::Stereo* taps,
             std::size_t& taps_written, shm::Segment* stats, std::uint64_t& now) {
  // Slots not yet written below this plug-in's index receive the audio entering it, which is also
  // what left the previous plug-in. With plug-ins at indices 0 and 3, the second one fills taps 0
  // to 2 before it runs; tail() fills the rest.
  const std::size_t k = std::min<std::size_t>(p.index, shm::kTaps);
  if (taps_written < k) {
    copy_taps(buf, taps, taps_written, k, frames);
    // Reading the clock again keeps the time spent copying taps out of this plug-in's measured
    // time.
    if (stats && taps) now = shm::now_ns();
  }
  taps_written = std::max(taps_written, k);
  const std::uint64_t t0 = now;
  frames = std::min(frames, shm::kMaxFrames);

  auto& rt = p.rt;
  const std::size_t w = p.channels == 2 ? 2 : 1;
  const std::size_t in = p.input_channels;
  float* in0 = rt.in_channels[0];
  float* in1 = rt.in_channels[1];
  // A stereo member feeding a mono plug-in sends the average of both channels. In the other
  // direction a mono member's left channel goes to both inputs, so its right buffer is not read.
  if (w == 2 && in == 1) {
    for (std::uint32_t i = 0; i < frames; ++i) in0[i] = (buf.ch[0][i] + buf.ch[1][i]) * 0.5f;
  } else {
    std::memcpy(in0, buf.ch[0], frames * sizeof(float));
    if (in == 2) std::memcpy(in1, buf.ch[w == 1 ? 0 : 1], frames * sizeof(float));
  }
  rt.inputs[0].channel_buffers_32 = rt.in_channels.data();
  rt.outputs[0].channel_buffers_32 = rt.out_channels.data();

  const double rate = p.sample_rate;
  const double bpm = tempo().load(std::memory_order_relaxed);
  auto& ctx = rt.context;
  ctx.sample_rate = rate;
  ctx.bpm = bpm;
  ctx.time_sig_numerator = 4;
  ctx.time_sig_denom = 4;
  ctx.project_time_quarters = rt.quarters;
  // Start of the current 4/4 bar in quarters: at 9.5 quarters, floor(2.375) * 4 gives 8.
  ctx.bar_position_quarters = std::floor(rt.quarters * 0.25) * 4;
  ctx.state = 0x2E02;
  // Advances after the context is filled, so the plug-in sees the position at the chunk's start.
  // Adding increments keeps the position continuous when the tempo changes; 64 frames at 120 bpm
  // and 48 kHz add about 0.00267 quarters.
  rt.quarters += bpm * frames / std::max(rate, 1.0) / 60.0;

  // The plug-in's "now" as its own clock gives it (never 0).
  vst3::fill(p, t0 == 0 ? 1 : t0);
  v3_process_data d{};
  d.process_mode = 0;
  d.symbolic_sample_size = 0;
  d.nframes = static_cast<int32_t>(frames);
  d.num_input_buses = static_cast<int32_t>(rt.inputs.size());
  d.num_output_buses = static_cast<int32_t>(rt.outputs.size());
  d.inputs = rt.inputs.data();
  d.outputs = rt.outputs.data();
  d.input_params = p.changes ? p.changes->iface() : nullptr;
  if (p.out_changes) p.out_changes->used = 0;
  d.output_params = p.out_changes ? p.out_changes->iface() : nullptr;
  d.input_events = d.output_events = p.events ? p.events->iface() : nullptr;
  d.ctx = &ctx;
  const auto ret = p.processor->process(p.processor.get(), &d);
  vst3::played(p);
  vst3::wrote(p);
  ctx.project_time_in_samples += frames;
  ctx.continuous_time_in_samples += frames;

  // The chain's audio entering this plug-in, kept to align the dry path with its latency.
  const std::uint64_t wp = rt.write_pos;
  // Must precede the ring_read below: with zero latency the dry path is this very chunk. It also
  // has to happen before buf is overwritten with the result.
  for (std::size_t c = 0; c < w; ++c) ring_write(rt.dry[c].data(), wp, buf.ch[c], frames);
  const std::uint64_t h =
      std::min<std::uint32_t>(p.latency.load(std::memory_order_relaxed), kMaxAligned);

  float* out0 = rt.out_channels[0];
  float* out1 = rt.out_channels[1];
  alignas(64) float dry[shm::kMaxFrames];
  if (ret == 0) {
    const std::size_t outs = p.output_channels;
    if (w == 1 && outs == 2)
      for (std::uint32_t i = 0; i < frames; ++i) out0[i] = (out0[i] + out1[i]) * 0.5f;
    if (w == 2 && outs == 1) std::memcpy(out1, out0, frames * sizeof(float));
    for (std::size_t c = 0; c < w; ++c) {
      float* o = rt.out_channels[c];
      // A NaN or infinity is replaced before mixing, so it reaches neither the output nor the
      // running energy totals.
      for (std::uint32_t i = 0; i < frames; ++i) o[i] = std::isfinite(o[i]) ? o[i] : 0.0f;
    }
  }

  // The chunk's length as a fraction of 20 ms, used for the gain and mix ramps. The on/off fade
  // below instead moves linearly by a fixed step per sample, 1/960 at 48 kHz.
  const float s = static_cast<float>(frames * 1000.0 / (std::max(rate, 1.0) * 20.0));
  float g0, g1, m0, m1;
  step_ramp(p.gain, s, g0, g1);
  step_ramp(p.mix, s, m0, m1);
  const bool enabled = p.active.load(std::memory_order_relaxed);
  const float fade = static_cast<float>(1000.0 / (std::max(rate, 1.0) * 20.0));

  // Per sample, shared by both channels: gain × level, 1 − level, and the squared weights of
  // wet and dry.
  alignas(64) float gl[shm::kMaxFrames], rest[shm::kMaxFrames];
  alignas(64) float wa[shm::kMaxFrames], wb[shm::kMaxFrames];
  float level = rt.output_level;
  if (enabled ? level >= 1.0f : level <= 0.0f) {
    // A finished fade stays where it is: each step would give the same value again.
    level = enabled ? 1.0f : 0.0f;
    // At this stage rest holds the level; the weights step reads it for the gain and only then
    // turns it into 1 - level. Swapping those two statements would scale the wet path by the wrong
    // share.
    std::fill_n(rest, frames, level);
  } else {
    for (std::uint32_t i = 0; i < frames; ++i) {
      level = enabled ? std::min(level + fade, 1.0f) : std::max(level - fade, 0.0f);
      rest[i] = level;
    }
  }
  const float fr = static_cast<float>(frames);
  // Both paths stay at full weight at the midpoint, and beyond it one of them falls off as a
  // square. For m = 0.25, a is 0.5 and b is capped at 1, giving weights 0.25 wet and 1 dry; m =
  // 0.5 gives 1 and 1, m = 1 gives 1 and 0.
  const auto weights = [&](std::uint32_t i, float m) {
    const float a = std::min(2 * m, 1.0f), b = std::min(2 * (1 - m), 1.0f);
    wa[i] = a * a;
    wb[i] = b * b;
    gl[i] = (g0 + static_cast<float>(i) / fr * (g1 - g0)) * rest[i];
    rest[i] = 1 - rest[i];
  };
  if (std::isfinite(m0) && std::isfinite(m1 - m0)) {
    // No sample's mix can be NaN here, so the loop needs no test for it.
    for (std::uint32_t i = 0; i < frames; ++i)
      weights(i, std::min(std::max(m0 + static_cast<float>(i) / fr * (m1 - m0), 0.0f), 1.0f));
  } else {
    // A NaN mix counts as fully wet here; infinite values that remain are clamped to the range 0
    // to 1.
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float m = m0 + static_cast<float>(i) / fr * (m1 - m0);
      weights(i, std::isnan(m) ? 1.0f : std::clamp(m, 0.0f, 1.0f));
    }
  }

  double dry_sum = 0, wet_sum = 0;
  alignas(64) float mixed[shm::kMaxFrames];
  const std::uint32_t padded = (frames + 3) & ~3u;
  for (std::size_t c = 0; c < w; ++c) {
    // Adding kLine before subtracting the latency keeps the unsigned position from going below
    // zero while wp is still smaller than h; the modulo in ring_read removes it again.
    ring_read(rt.dry[c].data(), wp + kLine - h, dry, frames);
    float* o = rt.out_channels[c];
    // A failed call's output is its latency-aligned input.
    if (ret != 0) std::memcpy(o, dry, frames * sizeof(float));
    float* dst = buf.ch[c];
    for (std::uint32_t i = 0; i < frames; ++i) {
      mixed[i] = wa[i] * o[i] + wb[i] * dry[i];
      // At level 1 this is gain times the mix, at level 0 the aligned input alone. The gain does
      // not touch the bypass share, so a switched-off plug-in passes its input at unity.
      dst[i] = gl[i] * mixed[i] + rest[i] * dry[i];
    }
    // Zeros up to a multiple of 4 add nothing to the sums.
    std::fill(dry + frames, dry + padded, 0.0f);
    std::fill(mixed + frames, mixed + padded, 0.0f);
    dry_sum += sum_squares(dry, padded);
    wet_sum += sum_squares(mixed, padded);
  }
  rt.output_level = level;
  rt.write_pos = wp + frames;
  // Chunks whose dry mean square is at or below 0.000001 per channel are left out of both totals
  // and the frame count, so the two energies cover the same frames and silence does not dilute
  // them.
  if (dry_sum > static_cast<double>(w) * frames * 0.000001) {
    rt.dry_total += dry_sum;
    rt.wet_total += wet_sum;
    rt.measured += frames;
  }
  if (stats && p.index <= 4) {
    now = shm::now_ns();
    shm::raise(stats->slot_max_us[p.index], shm::micros(t0, now));
    shm::at(stats->dry_energy[p.index]).store(rt.dry_total, std::memory_order_relaxed);
    shm::at(stats->wet_energy[p.index]).store(rt.wet_total, std::memory_order_relaxed);
    shm::at(stats->measured_frames[p.index])
        .store(static_cast<std::uint32_t>(rt.measured), std::memory_order_relaxed);
  }
}

std::uint32_t age_us(std::uint64_t created) {
  return shm::micros(created, shm::now_ns());
}

}  // namespace

LaneMember::~LaneMember() {
  if (chains_in)
    while (chains_in->consume_one([](Chain* c) { delete c; })) {
    }
  if (chains_out)
    while (chains_out->consume_one([](Chain* c) { delete c; })) {
    }
}

// Covers members that were never adopted or never collected. Those in the lane's list belong to
// LaneLoop, whose destructor deletes them.
Lane::~Lane() {
  adds.consume_all([](LaneMember* m) { delete m; });
  retired.consume_all([](LaneMember* m) { delete m; });
}

std::atomic<float>& tempo() {
  static std::atomic<float> t{120.0f};
  return t;
}

std::uint32_t chunk_frames(std::uint32_t block, std::uint32_t gather) {
  // The product is formed in 64 bits so large inputs cannot wrap before the clamp. A gather of 0
  // counts as 1; 512 × 3 = 1536 is cut to kMaxFrames.
  const std::uint64_t f = static_cast<std::uint64_t>(block) * std::max<std::uint32_t>(gather, 1);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(f, 1, shm::kMaxFrames));
}

std::uint32_t hold_chunks(std::uint32_t rate, std::uint32_t frames) {
  // At 48000 Hz this is 55200 frames, so 64-frame chunks give 862 + 1 = 863. The added one keeps
  // the result above zero.
  const std::uint64_t hold_frames = static_cast<std::uint64_t>(rate) * 1150 / 1000;
  return static_cast<std::uint32_t>(hold_frames / std::max<std::uint32_t>(frames, 1) + 1);
}

void run_plugins(const std::vector<PluginPtr>& plugins, std::size_t from, shm::Stereo& buf,
                 std::uint32_t frames, shm::Stereo* taps, std::size_t& taps_written,
                 shm::Segment* stats, std::uint64_t& now) {
  for (std::size_t i = from; i < plugins.size(); ++i)
    run_one(*plugins[i], buf, frames, taps, taps_written, stats, now);
}

void tail(Chain& chain, shm::Stereo& buf, std::size_t skip, std::uint32_t frames, shm::Stereo& out,
          shm::Stereo* taps, std::size_t taps_written, shm::Segment* stats, std::uint64_t& now) {
  run_plugins(chain.plugins, skip, buf, frames, taps, taps_written, stats, now);
  // The slots after the last plug-in's index hold the chain's final audio, before the test delay
  // and inversion. With no plug-ins at all they hold the chain's input.
  copy_taps(buf, taps, taps_written, shm::kTaps, frames);
  frames = std::min(frames, shm::kMaxFrames);
  const std::uint64_t pos = chain.delay_pos;
  const std::uint64_t td = std::min(chain.test_delay, kMaxTestDelay);
  float* lines[2] = {chain.delay_left.data(), chain.delay_right.data()};
  for (int c = 0; c < 2; ++c) {
    // Written before it is read, so a delay of 0 returns the current chunk. The line is fed even
    // without a delay; the sign flip depends on has_test_delay alone, not on the length.
    ring_write(lines[c], pos, buf.ch[c], frames);
    ring_read(lines[c], pos + kLine - td, out.ch[c], frames);
    if (chain.has_test_delay)
      for (std::uint32_t i = 0; i < frames; ++i) out.ch[c][i] = -out.ch[c][i];
  }
  chain.delay_pos = pos + frames;
}

LaneLoop::LaneLoop(std::shared_ptr<Lane> lane, const LaneConfig& cfg)
    : lane_(std::move(lane)),
      cfg_(cfg),
      cur_(std::make_unique<shm::Stereo>()),
      old_(std::make_unique<shm::Stereo>()) {
  cfg_.gather = std::max<std::uint32_t>(cfg_.gather, 1);
  // Both vectors are kept within kMaxMembers by pass(), so their later push_back calls never
  // reallocate on the real-time thread.
  list_.reserve(kMaxMembers);
  waiting_.reserve(kMaxMembers);
  std::memset(cur_.get(), 0, sizeof(shm::Stereo));
  std::memset(old_.get(), 0, sizeof(shm::Stereo));
}

LaneLoop::~LaneLoop() {
  for (auto* m : list_) delete m;
}

void LaneLoop::set_up_thread() {
  // A service class is a nice level here: utility runs at 10, user-initiated at 0.
  bool classed = false;
  if (cfg_.has_class) {
    const int nice = cfg_.klass == 17 ? 10 : 0;
    classed = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice) == 0;
  }
  // Mode 2 means the nice level took effect. Without a class, or when setpriority fails,
  // rt::promote is tried and its result selects 0 or 1.
  if (classed)
    thread_mode_ = 2;
  else
    thread_mode_ = rt::promote(chunk_frames(cfg_.block, cfg_.gather), cfg_.rate) ? 0 : 1;
  (void)rt::set_flush_to_zero();
  // No work intervals on this system: nothing to join.
  join_status_ = -1;
}

void LaneLoop::retire(LaneMember& m, std::unique_ptr<Chain> c) {
  if (!c) return;
  Chain* raw = c.release();
  // A full hand-back queue abandons the chain: it is never freed here.
  (void)m.chains_out->push(raw);
}

// Processes the newest complete chunk of one member and returns false when there is none. The
// sequence counts blocks, g of them to a chunk, and chunk parity p selects one of two buffer sets:
// with g = 3 and s = 7, u is 2, so chunk 1 is read from set 1. If several chunks completed since
// the last step, the earlier ones are skipped. The member must already own a chain, because a
// switch reads the previous chain's epoch.
bool LaneLoop::step(LaneMember& m, bool& first) {
  auto& seg = *m.segment;
  const std::uint32_t g = m.gather;
  const std::uint32_t s = shm::at(seg.seq).load(std::memory_order_acquire);
  const std::uint32_t u = s / g;
  // last_chunk starts at 0, so a sequence still inside its first chunk is not fresh. After the
  // sequence wraps, u is 0 while last_chunk is not, and the final chunk before the wrap is
  // processed.
  const bool fresh = u != m.last_chunk && (s >= g || m.last_chunk != 0);
  m.last_chunk = u;
  if (!fresh) return false;
  const std::uint32_t units = static_cast<std::uint32_t>(m.modulus / g);
  const std::uint32_t c = u == 0 ? units - 1 : u - 1;
  const std::uint32_t p = c % 2;
  const std::uint64_t t_start = shm::now_ns();
  const bool sample = c % 16 == 0;
  const std::uint64_t cpu0 = sample ? rt::thread_cpu_ns() : 0;
  const std::uint64_t stamp = shm::at(seg.stamp_ns).load(std::memory_order_relaxed);

  if (first) {
    first = false;
    if (slept_) {
      const auto d = shm::micros(stamp, t_start);
      shm::add(seg.wake_sum_us, d);
      shm::raise(seg.wake_max_us, d);
      shm::add(seg.woken, 1);
    } else {
      shm::add(seg.unslept, 1);
    }
  }

  // Chain switch: at most one new chain per chunk.
  Chain* incoming = nullptr;
  if (m.chains_in->pop(incoming) && incoming) {
    std::unique_ptr<Chain> prev = std::move(m.chain);
    m.chain.reset(incoming);
    shm::at(seg.chunks).store(0, std::memory_order_relaxed);
    // Only a chain the engine currently hears is kept as the old one. If 2 is heard when 3
    // arrives, 2 becomes old; if 4 then arrives with 2 still heard, 3 is retired at once and 2
    // keeps running.
    if (prev->epoch != 0 && prev->epoch == m.heard->load(std::memory_order_acquire)) {
      retire(m, std::move(m.old));
      m.old = std::move(prev);
      m.hold = m.hold_chunks;
    } else {
      retire(m, std::move(prev));
    }
  }

  Chain& cur = *m.chain;
  Chain* old = m.old.get();
  const std::uint32_t frames = std::min<std::uint32_t>(
      g * shm::at(seg.block_frames).load(std::memory_order_relaxed), shm::kMaxFrames);
  const auto& in_cur = seg.input[p][cur.feed ? 1 : 0];
  for (int ch = 0; ch < 2; ++ch) std::memcpy(cur_->ch[ch], in_cur.ch[ch], frames * sizeof(float));
  if (old && old->feed != cur.feed) {
    const auto& in_old = seg.input[p][old->feed ? 1 : 0];
    for (int ch = 0; ch < 2; ++ch) std::memcpy(old_->ch[ch], in_old.ch[ch], frames * sizeof(float));
  }
  // The fence keeps the second sequence read from moving ahead of the input copies, so the check
  // below covers the whole copy.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint32_t s2 = shm::at(seg.seq).load(std::memory_order_relaxed);
  // Blocks committed since this chunk completed, with the modulus added so the difference survives
  // a wrap. For g = 3 and u = 2, a sequence of 8 gives 2 and the copy stands, while 9 gives 3 and
  // the chunk is dropped with its done word unwritten.
  const std::uint64_t ahead =
      (static_cast<std::uint64_t>(s2) + m.modulus - static_cast<std::uint64_t>(g) * u) % m.modulus;
  if (ahead >= g) return true;  // overrun: the engine is writing this parity again

  std::size_t r = 0;
  if (old) {
    shm::add(seg.overlaps, 1);
    if (old->feed == cur.feed) {
      // The shared prefix is matched by instance, position and feed: [A, B] against [A, C] gives r
      // = 1. Running A separately for each chain would advance its ramps and delay ring twice per
      // chunk.
      const std::size_t n = std::min(old->plugins.size(), cur.plugins.size());
      while (r < n && old->plugins[r] == cur.plugins[r]) ++r;
    }
  }
  std::size_t tw = 0;
  auto* set0 = seg.taps[p][0];
  auto* set1 = seg.taps[p][1];
  std::uint64_t now = t_start;
  for (std::size_t i = 0; i < r; ++i) {
    // Shared instances run once and serve both chains.
    run_one(*cur.plugins[i], *cur_, frames, set0, tw, &seg, now);
  }
  if (old) {
    for (std::size_t k = 0; k < tw; ++k)
      for (int ch = 0; ch < 2; ++ch)
        std::memcpy(set1[k].ch[ch], set0[k].ch[ch], frames * sizeof(float));
    // The old chain needs the prefix's output, and tail() works in place, so this copy must come
    // before the current chain's tail. With different feeds r is 0 and old_ already holds its own
    // input.
    if (old->feed == cur.feed)
      for (int ch = 0; ch < 2; ++ch)
        std::memcpy(old_->ch[ch], cur_->ch[ch], frames * sizeof(float));
    tail(*old, *old_, r, frames, seg.output[p][1], set1, tw, nullptr, now);
    // The old chain's plug-ins are not timed: the current chain's first one starts here.
    now = shm::now_ns();
  }
  tail(cur, *cur_, r, frames, seg.output[p][0], set0, tw, &seg, now);

  // Taken now because the old chain may be retired just below, after which the main thread can
  // free it at any moment.
  const std::uint32_t old_epoch = old ? old->epoch : 0;
  const std::uint32_t old_latency = old ? old->latency : 0;
  if (old) {
    const auto heard = m.heard->load(std::memory_order_acquire);
    if (cur.epoch != 0 && cur.epoch == heard) {
      // The hold counts down only on chunks where the engine hears the current chain, so the old
      // one runs on for as long as the switch is not heard. With a hold of 5, the fifth such chunk
      // still runs it and then hands it back.
      m.hold = m.hold > 0 ? m.hold - 1 : 0;
      if (m.hold == 0) retire(m, std::move(m.old));
    } else if (m.hold == 0) {
      retire(m, std::move(m.old));
    }
  }
  shm::at(seg.epoch).store(cur.epoch, std::memory_order_release);
  shm::add(seg.chunks, 1);

  // Spins for the given number of microseconds before the end time is read, so the load shows up
  // in the busy and turnaround figures.
  if (const auto burn = m.burn->load(std::memory_order_relaxed); burn != 0) {
    const std::uint64_t until = shm::now_ns() + static_cast<std::uint64_t>(burn) * 1000;
    while (shm::now_ns() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  const std::uint64_t t_end = shm::now_ns();
  shm::raise(seg.busy_max_us, shm::micros(t_start, t_end));
  shm::raise(seg.turnaround_max_us, shm::micros(stamp, t_end));
  if (sample) {
    shm::raise(seg.cpu_max_us, shm::micros(cpu0, rt::thread_cpu_ns()));
    const int cpu = ::sched_getcpu();
    // The mask has 32 bits; a shift by a larger CPU number would be undefined, so those CPUs are
    // not recorded.
    if (cpu >= 0 && cpu < 32) shm::at(seg.cpus).fetch_or(1u << cpu, std::memory_order_relaxed);
  }
  shm::at(seg.out_epoch[p][0]).store(cur.epoch, std::memory_order_relaxed);
  shm::at(seg.out_epoch[p][1]).store(old_epoch, std::memory_order_relaxed);
  shm::at(seg.out_latency[p][0]).store(cur.latency, std::memory_order_relaxed);
  shm::at(seg.out_latency[p][1]).store(old_latency, std::memory_order_relaxed);
  shm::at(seg.chunk_frames[p]).store(frames, std::memory_order_relaxed);
  // Stored last with release, so a reader that acquires this value also sees the audio, epochs,
  // latencies and frame count above. The value is the sequence at which the chunk completed: 6 for
  // g = 3 and u = 2.
  shm::at(seg.done[p])
      .store(static_cast<std::uint32_t>((static_cast<std::uint64_t>(g) * u) % m.modulus),
             std::memory_order_release);
  return true;
}

bool LaneLoop::pass() {
  // Read before any queue or segment is looked at: a change to the word during the pass then
  // differs from the value that sleep() waits on.
  expected_ = lane_->word->word.load(std::memory_order_acquire);

  LaneMember* nm = nullptr;
  // The size test comes first, so with a full list the next member stays queued instead of being
  // popped and lost.
  while (list_.size() < kMaxMembers && lane_->adds.pop(nm)) {
    auto& seg = *nm->segment;
    if (thread_mode_ != 0) shm::at(seg.thread_mode).store(thread_mode_, std::memory_order_relaxed);
    shm::at(seg.join_status).store(join_status_, std::memory_order_relaxed);
    shm::at(seg.interval_ms)
        .store(lane_->interval_ms.load(std::memory_order_acquire), std::memory_order_relaxed);
    shm::at(seg.adopt_us).store(age_us(nm->created), std::memory_order_relaxed);
    shm::at(seg.ready_us).store(age_us(nm->created), std::memory_order_relaxed);
    // Released after the other start-up fields, so whoever acquires ready sees them filled in.
    shm::at(seg.ready).store(1, std::memory_order_release);
    list_.push_back(nm);
    lane_->want_interval.store(true, std::memory_order_release);
  }

  // Collects removals whose member has not been adopted yet. They go back into the queue only
  // after the loop has drained it; pushing them inside the loop would pop the same id again
  // without end.
  waiting_.clear();
  std::uint64_t id = 0;
  while (lane_->removals.pop(id)) {
    auto it = std::find_if(list_.begin(), list_.end(), [&](LaneMember* m) { return m->id == id; });
    if (it != list_.end()) {
      LaneMember* gone = *it;
      *it = list_.back();
      list_.pop_back();
      // A full hand-back queue abandons the member: it is never freed on this thread.
      (void)lane_->retired.push(gone);
    } else if (waiting_.size() < kMaxMembers) {
      waiting_.push_back(id);
    }
  }
  for (auto w : waiting_) (void)lane_->removals.push(w);

  bool any = false;
  bool first = true;
  // The non-short-circuit |= steps every member even after one has reported work. They share
  // first, so at most one of them records the wake per pass.
  for (auto* m : list_) any |= step(*m, first);
  if (any) slept_ = false;
  return any;
}

void LaneLoop::sleep() {
  // The short timeout applies only when the list has room, since a full list cannot adopt the
  // member a removal is waiting for.
  const std::int64_t timeout =
      !waiting_.empty() && list_.size() < kMaxMembers ? 1000000 : 100000000;
  slept_ = true;
  shm::wait(*lane_->word, expected_, timeout);
}

void LaneLoop::run() {
  for (;;)
    if (!pass()) sleep();
}

void lane_thread(std::shared_ptr<Lane> lane, LaneConfig cfg) {
  LaneLoop loop(std::move(lane), cfg);
  loop.set_up_thread();
  loop.run();
}

}  // namespace plugin_host
