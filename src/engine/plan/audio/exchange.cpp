#include "src/engine/plan/audio/exchange.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/rt/atomic.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/shm/segment.hpp"

namespace engine::plan {

namespace {

using sandbox::SandboxRt;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) noexcept {
  return b > kU32Max - a ? kU32Max : static_cast<std::uint32_t>(a + b);
}

std::uint32_t gather_of(const SandboxRt& sb) noexcept {
  return std::max<std::uint32_t>(sb.gather, 1);
}

// The done word of a complete chunk, wrapped as `seq` is.
std::uint32_t done_of(std::uint32_t gather, std::uint64_t chunk) noexcept {
  return static_cast<std::uint32_t>((std::uint64_t{gather} * (chunk + 1)) %
                                    shm::seq_modulus(gather));
}

void publish(SandboxRt& sb, std::uint64_t count) noexcept {
  sb.count.store(count, std::memory_order_relaxed);
  shm::at(sb.segment->seq)
      .store(static_cast<std::uint32_t>(count % shm::seq_modulus(gather_of(sb))),
             std::memory_order_release);
}

void wake(SandboxRt& sb) noexcept {
  if (sb.proc_word)
    shm::wake(*sb.proc_word);
  else
    shm::wake_seq(*sb.segment);
}

using rt::atomic_max;
using rt::atomic_min;

// Sample i of a ring read d frames back, after this block's `frames` were appended.
float back(const Ring& r, std::uint64_t frames, std::uint64_t d, std::uint64_t i) noexcept {
  return r.at(r.pos - frames - d + i);
}

const std::vector<Ring>& dry_rings(const Node& n) noexcept {
  return n.carried->latency_rings.empty() ? n.carried->input_rings : n.carried->latency_rings;
}

// Whether the node feeds its member this block; `elapsed` gets the twin's frames before it.
bool takes_part(const Node& node, const Node* twin, std::uint64_t frames, std::uint32_t fade,
                std::uint32_t& elapsed) noexcept {
  const SandboxRt* sb = node.sandbox.get();
  if (!sb || !sb->segment) return false;
  if (!sb->running.load(std::memory_order_relaxed) && node.carried->wet == 0.0f) return false;
  const auto before = [&](std::uint32_t age) {
    return age > frames ? static_cast<std::uint32_t>(age - frames) : 0u;
  };
  switch (node.sandbox_mode) {
    case 1:
      return true;
    case 2:
      if (!twin) return false;
      elapsed = before(twin->carried->age);
      return elapsed < sat_add(node.sandbox_hold, fade);
    case 3:
      return before(node.carried->age) >= node.sandbox_hold;
    default:
      return false;
  }
}

// The ghost's hand-over: its own signal turning into the live twin's over the last fade.
void blend(const Node& node, const Node& twin, std::uint32_t elapsed, std::uint64_t frames,
           std::uint32_t fade, Scratch& scratch) noexcept {
  const std::vector<Ring>& tw = dry_rings(twin);
  const std::uint64_t chans = std::min<std::uint64_t>(node.channels, 2);
  for (std::uint64_t c = 0; c < chans; ++c) {
    float* dst = scratch.work[c].data();
    const float* own = node.output[c].data();
    for (std::uint64_t i = 0; i < frames; ++i) {
      const double at = static_cast<double>(elapsed) - node.sandbox_hold + static_cast<double>(i);
      const float s = static_cast<float>(std::clamp(at / fade, 0.0, 1.0));
      const float theirs = c < tw.size() ? s * back(tw[c], frames, 0, i) : 0.0f;
      dst[i] = theirs + (1.0f - s) * own[i];
    }
  }
}

void write_slot(Node& node, SandboxRt& sb, const float* const src[2],
                std::uint64_t frames) noexcept {
  if (!sb.started.load(std::memory_order_relaxed)) {
    const std::uint32_t tick = block_tick().load(std::memory_order_relaxed);
    publish(sb, (std::uint64_t{tick} + sb.slot_offset.value_or(0)) % gather_of(sb));
    sb.started.store(true, std::memory_order_relaxed);
  }
  const std::uint32_t d = gather_of(sb);
  const std::uint64_t count = sb.count.load(std::memory_order_relaxed);
  const std::uint64_t q = count / d, k = count % d;
  const std::uint64_t o = std::min<std::uint64_t>(std::uint64_t{sb.block} * k, shm::kMaxFrames);
  const std::uint64_t n = std::min<std::uint64_t>(frames, shm::kMaxFrames - o);
  const std::uint64_t slot_end = std::min<std::uint64_t>(o + sb.block, shm::kMaxFrames);
  sb.pending.store(static_cast<std::uint32_t>(n + 1), std::memory_order_relaxed);
  auto& half = sb.segment->input[q % 2];
  const auto put = [&](float* dst, const float* s) {
    if (s)
      std::memcpy(dst + o, s, n * sizeof(float));
    else
      std::fill_n(dst + o, n, 0.0f);
    if (o + n < slot_end) std::fill(dst + o + n, dst + slot_end, 0.0f);
  };
  if (node.sandbox_alone) {
    for (int f = 0; f < 2; ++f)
      for (int c = 0; c < 2; ++c) put(half[f].ch[c], src[c]);
  } else {
    const int f = node.lane ? 1 : 0;
    for (int c = 0; c < 2; ++c) put(half[f].ch[c], src[c]);
  }
}

void commit(SandboxRt& sb) noexcept {
  const std::uint32_t p = sb.pending.exchange(0, std::memory_order_acq_rel);
  if (p == 0) return;  // nobody wrote: nothing to commit, no wake
  shm::Segment& seg = *sb.segment;
  const std::uint32_t d = gather_of(sb);
  const std::uint64_t count = sb.count.load(std::memory_order_relaxed);
  const std::uint64_t lag = 2ull * d - 1;
  if (count >= lag && (count - lag) % d == 0) {
    const std::uint64_t q = (count - lag) / d;
    if (shm::at(seg.done[q % 2]).load(std::memory_order_acquire) != done_of(d, q) &&
        sb.count_late.load(std::memory_order_relaxed))
      sb.late.fetch_add(1, std::memory_order_relaxed);
  }
  const std::uint64_t room =
      shm::kMaxFrames -
      std::min<std::uint64_t>(std::uint64_t{sb.block} * (count % d), shm::kMaxFrames);
  shm::at(seg.block_frames)
      .store(static_cast<std::uint32_t>(std::min<std::uint64_t>(p - 1, room)),
             std::memory_order_relaxed);
  const std::uint64_t now = shm::now_ns();
  const std::uint64_t prev = sb.last_commit_ns.exchange(now, std::memory_order_relaxed);
  if (prev != 0) atomic_min(sb.min_gap_us, shm::micros(prev, now));
  if ((count + 1) % d != 0) {
    publish(sb, count + 1);
    return;
  }
  shm::at(seg.stamp_ns).store(now, std::memory_order_relaxed);
  publish(sb, count + 1);
  if (sb.defer_wake)
    sb.wake_due.store(true, std::memory_order_relaxed);
  else
    wake(sb);
}

}  // namespace

void run_inserts(Node& node, const Node* twin, const BlockInfo& b, std::uint64_t n,
                 Scratch& scratch) noexcept {
  const std::uint32_t ff = std::max<std::uint32_t>(b.fade_frames, 1);
  SandboxRt* sb = node.sandbox.get();
  const bool running = sb && sb->running.load(std::memory_order_relaxed);

  // Feed the member, then commit when this node is its last.
  std::uint32_t elapsed = 0;
  if (takes_part(node, twin, n, ff, elapsed)) {
    const float* src[2] = {nullptr, nullptr};
    const bool blended = node.sandbox_mode == 2 && twin;
    if (blended) blend(node, *twin, elapsed, n, ff, scratch);
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(node.channels, 2); ++c)
      src[c] = blended ? scratch.work[c].data() : node.output[c].data();
    write_slot(node, *sb, src, n);
  }
  if (sb && sb->segment && node.sandbox_last) commit(*sb);

  // Return readiness: after a block without a valid return, as many valid blocks as the
  // latency spans pass before the returned signal is used again.
  const std::uint64_t per = std::max<std::uint64_t>(n, 1);
  bool ready = false;
  if (node.returned_ok) {
    ready = node.carried->return_wait == 0;
    node.carried->return_wait = node.carried->return_wait > 0 ? node.carried->return_wait - 1 : 0;
  } else {
    node.carried->return_wait =
        static_cast<std::uint32_t>((std::uint64_t{node.latency} + per - 1) / per) + 1;
  }

  // Waiting and stalls.
  if (node.returned_ok) {
    node.carried->waited = 0;
  } else {
    const std::uint32_t was = node.carried->waited;
    node.carried->waited = running && node.pre_latency != 0 ? sat_add(node.carried->waited, n) : 0;
    if (!node.quiet && sb) {
      atomic_max(sb->max_wait_blocks, static_cast<std::uint32_t>(node.carried->waited / per));
      if (was <= b.ramp_frames && node.carried->waited > b.ramp_frames)
        sb->stalls.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Return mix.
  NodeRun& run = *node.carried;
  const std::vector<Ring>& dry = dry_rings(node);
  const float target = node.starts_silent || run.waited > b.ramp_frames ? 0.0f : 1.0f;
  const float dry_step = 1.0f / static_cast<float>(ff);
  const float wet_step = running ? dry_step : -dry_step;
  const float g0 = run.dry_gain, w0 = run.wet;
  // A block that is not ready after one that used the returned signal cuts to the dry path.
  // Instead the output fades, by the return mix's own step, from a stand-in for the return
  // that starts at the last sample and follows the dry path as the last block's output did,
  // to what the mix gives: nothing jumps, and a return that is its dry path scaled (the test
  // delay's inverted one) fades out as it would have sounded.
  const bool cut = !ready && w0 > 0.0f && run.has_mixed;
  const std::uint32_t left = cut ? ff : run.cut_left;
  struct Reached {
    float g, w, ratio;
  };
  const auto mix = [&](const Ring& ring, std::uint32_t latency, const float* wet_in, float* out,
                       float ratio, float offset) {  // the stand-in's
    float g = g0, w = w0;
    double xy = 0, xx = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      g = g < target ? std::min(g + dry_step, target) : std::max(g - dry_step, target);
      const float x = back(ring, n, latency, i);
      float y;
      if (ready) {
        w = std::clamp(w + wet_step, 0.0f, 1.0f);
        y = w * wet_in[i] + (1.0f - w) * g * x;
      } else {
        y = g * x;
      }
      if (i + 1 < left) {
        const float s = static_cast<float>(left - (i + 1)) * dry_step;
        y += s * (ratio * x + offset - y);
      }
      out[i] = y;
      xy += static_cast<double>(y) * x;
      xx += static_cast<double>(x) * x;
    }
    // The least-squares ratio: its stand-in is never louder, over the block, than the output.
    const double k = xx > 1e-30 ? xy / xx : 0.0;
    return Reached{g, ready ? w : 0.0f, std::isfinite(k) ? static_cast<float>(k) : 0.0f};
  };
  // The stand-in's offset: it meets `last` at the dry path's sample just before this block.
  const auto meet = [&](float last, float ratio, const Ring& ring, std::uint32_t latency) {
    return last - ratio * ring.at(ring.pos - n - latency - 1);
  };
  const std::uint64_t mixed = node.inserts_at == 0 || !run.latency_rings.empty()
                                  ? std::min<std::uint64_t>({node.channels, dry.size(), 2})
                                  : 0;
  Reached reached{g0, w0, 0.0f};
  for (std::uint64_t c = 0; c < mixed; ++c) {
    if (cut) {
      run.stand_ratio[c] = run.ratio[c];
      run.stand_offset[c] = meet(run.mixed_last[c], run.ratio[c], dry[c], node.latency);
    }
    reached = mix(dry[c], node.latency, node.returned[c].data(), node.output[c].data(),
                  run.stand_ratio[c], run.stand_offset[c]);
    run.ratio[c] = reached.ratio;
    if (n > 0) run.mixed_last[c] = node.output[c][n - 1];
  }

  // After-insert taps, from the block's initial gains.
  for (AfterTap& t : node.after_taps)
    for (std::size_t c = 0; c < std::min<std::size_t>({t.rings.size(), dry.size(), 2}); ++c) {
      float* tmp = scratch.spare.data();
      Ring& ring = t.rings[c];
      if (cut) {
        t.stand_ratio[c] = t.ratio[c];
        t.stand_offset[c] = meet(ring.at(ring.pos - 1), t.ratio[c], dry[c], t.latency);
      }
      t.ratio[c] = mix(dry[c], t.latency, c == 0 ? t.buf_a.data() : t.buf_b.data(), tmp,
                       t.stand_ratio[c], t.stand_offset[c])
                       .ratio;
      ring.write({tmp, n});
    }
  if (mixed > 0) {
    run.dry_gain = reached.g;
    run.wet = reached.w;
    run.cut_left = left > n ? static_cast<std::uint32_t>(left - n) : 0;
    if (n > 0) run.has_mixed = true;
  }
}

namespace {

// Copies a host's samples; anything that is not a number arrives as 0.
void copy_finite(float* dst, const float* src, std::uint64_t n) noexcept {
  for (std::uint64_t i = 0; i < n; ++i) dst[i] = std::isfinite(src[i]) ? src[i] : 0.0f;
}

bool read_return(Node& node, std::uint64_t frames) noexcept {
  SandboxRt* sb = node.sandbox.get();
  if (!sb || !sb->segment) return false;
  if (!sb->running.load(std::memory_order_relaxed) && node.carried->wet == 0.0f) return false;
  shm::Segment& seg = *sb->segment;
  const std::uint32_t d = gather_of(*sb);
  // Our own count, never the shared `seq`: a host cannot move which chunk is read.
  const std::uint64_t s = sb->count.load(std::memory_order_relaxed);
  const std::uint64_t lag = 2ull * d - 1;
  if (s < lag || node.chain_id[0] == 0 || sb->block != frames) return false;
  const std::uint64_t bb = s - lag, k = bb / d, half = k % 2, pos = bb - k * d;
  if (shm::at(seg.done[half]).load(std::memory_order_acquire) != done_of(d, k)) return false;
  if (shm::at(seg.chunk_frames[half]).load(std::memory_order_relaxed) !=
      std::uint64_t{sb->block} * d)
    return false;
  int lane = -1;
  for (int l = 0; l < 2 && lane < 0; ++l)
    if (shm::at(seg.out_epoch[half][l]).load(std::memory_order_relaxed) == node.chain_id[0] &&
        shm::at(seg.out_latency[half][l]).load(std::memory_order_relaxed) == node.chain_id[1])
      lane = l;
  if (lane < 0) return false;
  const std::uint64_t offset = frames * pos;
  if (offset + frames > shm::kMaxFrames) return false;
  sb->count_late.store(true, std::memory_order_relaxed);
  const shm::Stereo& out = seg.output[half][lane];
  copy_finite(node.returned[0].data(), out.ch[0] + offset, frames);
  if (node.channels == 2) copy_finite(node.returned[1].data(), out.ch[1] + offset, frames);
  const std::uint64_t m = std::min<std::uint64_t>(frames, shm::kMaxFrames - offset);
  for (AfterTap& t : node.after_taps) {
    const shm::Stereo& tap = seg.taps[half][lane][std::min<std::uint8_t>(t.point, 4)];
    copy_finite(t.buf_a.data(), tap.ch[0] + offset, m);
    if (node.channels == 2) copy_finite(t.buf_b.data(), tap.ch[1] + offset, m);
  }
  return true;
}

}  // namespace

void read_returns(Plan& p, std::uint64_t frames) noexcept {
  for (Node& node : p.nodes) node.returned_ok = read_return(node, frames);
}

void wake_deferred(Plan& p) noexcept {
  // Each host process once: every member's chunk is published by now, so the lane's pass
  // serves them all, and a second wake of its word would only cost a system call here and
  // an empty pass there. Past the list's room a host is simply woken again.
  constexpr std::size_t kRoom = 64;
  std::array<const shm::ProcWord*, kRoom> woken{};
  std::size_t n = 0;
  for (const auto& sb : p.sandboxes) {
    if (!sb || !sb->segment || !sb->wake_due.exchange(false, std::memory_order_relaxed)) continue;
    if (sb->proc_word) {
      if (std::find(woken.begin(), woken.begin() + n, sb->proc_word) != woken.begin() + n) continue;
      if (n < kRoom) woken[n++] = sb->proc_word;
    }
    wake(*sb);
  }
}

}  // namespace engine::plan
