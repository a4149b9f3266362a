// The taps to threads outside the plan: the recorder's slab, the take player's ring and the
// benchmark's noise inputs.

#include <algorithm>
#include <cmath>

#include "src/engine/plan/audio/process.hpp"
#include "src/engine/play/player.hpp"
#include "src/engine/record/slab.hpp"

namespace engine::plan {

namespace {

// The two values of RecTap::state: recorder_inputs sets kWritten once a block's inputs are in the
// slab, and finish_block returns to kIdle after publishing it.
constexpr std::uint64_t kIdle = 0;
constexpr std::uint64_t kWritten = 1;

// An index past the list gives an empty span and a short buffer gives a shorter one, so the result
// never reaches outside the buffers.
std::span<const float> samples_of(Chans bufs, std::uint64_t index, std::uint64_t frames) noexcept {
  if (index >= bufs.size()) return {};
  return std::span<const float>(bufs[index].data(),
                                std::min<std::uint64_t>(frames, bufs[index].size()));
}

// The output and tap tracks of the block reserved in `rec`, then the block is published.
void finish_block(RecTap& rec, Chans outs, bool silent) noexcept {
  record::Slab& slab = *rec.slabs.a;
  const std::size_t ni = rec.inputs.size();
  // Tracks lie in the order inputs, outputs, taps: with 2 inputs and 3 outputs, the first tap is
  // track 5.
  for (std::size_t k = 0; k < rec.outputs.size(); ++k)
    slab.write(rec.slab_at, rec.frames, ni + k,
               silent ? std::span<const float>{} : samples_of(outs, rec.outputs[k], rec.frames));
  const std::size_t no = rec.outputs.size();
  for (std::size_t k = 0; k < rec.taps.size(); ++k)
    slab.write(
        rec.slab_at, rec.frames, ni + no + k,
        silent ? std::span<const float>{} : std::span<const float>(rec.taps[k].data(), rec.frames));
  // The commit comes after the last track, since it publishes the whole block; the idle state then
  // keeps record_outputs from finishing it twice.
  slab.commit(rec.frames);
  rec.state = kIdle;
}

void recorder_inputs(RecTap& rec, Chans ins, std::uint64_t frames) noexcept {
  if (!rec.slabs.a) return;
  record::Slab& slab = *rec.slabs.a;
  // A block that never reached its output side is published as silence first.
  if (rec.state == kWritten) finish_block(rec, {}, true);
  const std::uint64_t w = slab.written.load(std::memory_order_relaxed);
  const std::uint64_t r = slab.read.load(std::memory_order_acquire);
  // With a capacity of 1000, w = 980 and r = 100, a block of 64 makes 944 and fits. A block that
  // does not fit leaves the state idle, so its output side is skipped too.
  if (w + frames - r > slab.capacity()) {
    // Counted; the next committed block's marks tell the recorder where the silence goes.
    slab.drop(frames);
    return;
  }
  // Position and length are kept in the tap so that finish_block puts the outputs beside these
  // inputs.
  rec.slab_at = w % slab.capacity();
  rec.frames = frames;
  for (std::size_t k = 0; k < rec.inputs.size(); ++k)
    slab.write(rec.slab_at, frames, k, samples_of(ins, rec.inputs[k], frames));
  rec.state = kWritten;
}

void play(PlayerTap& tap, Chans ins, std::uint64_t frames) noexcept {
  if (!tap.player) return;
  play::Player& P = *tap.player;
  const float fade = P.fade.load();
  float target = P.paused.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  const bool flushing = P.flush.load(std::memory_order_acquire);
  if (flushing) {
    // A flush takes at least two blocks when sound is playing: the fade reaches 0 first, and a
    // later block drops the ring's content and takes the seek position. The flag is cleared with
    // release after both stores, so a thread that sees it cleared with acquire sees them too.
    if (fade == 0.0f) {
      P.read.store(P.written.load(std::memory_order_acquire), std::memory_order_release);
      P.played.store(P.seek_to.load(std::memory_order_relaxed), std::memory_order_relaxed);
      P.flush.store(false, std::memory_order_release);
      P.fade.store(0.0f);
      return;
    }
    target = 0.0f;
  }
  // Paused and already silent: nothing is read, so the play position stays where it is.
  if (target == 0.0f && fade == 0.0f) return;
  const std::uint64_t rd = P.read.load(std::memory_order_relaxed);
  // Less than a full block in the ring plays nothing and cuts the fade to 0. As only a fade above
  // 0 counts, one dropout adds one underrun, and playback later ramps in from silence.
  if (P.written.load(std::memory_order_acquire) - rd < frames) {
    if (fade > 0.0f) {
      P.fade.store(0.0f);
      if (!flushing &&
          P.played.load(std::memory_order_relaxed) < P.length.load(std::memory_order_relaxed))
        P.underruns.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  const std::uint64_t cap = P.capacity();
  const std::uint64_t pos = rd % cap;
  const float step = P.fade_step.load();
  const std::size_t tracks = std::min(P.tracks(), tap.inputs.size());
  for (std::size_t r = 0; r < tracks; ++r) {
    const std::uint64_t i = tap.inputs[r];
    const bool on = P.on(r).load(std::memory_order_relaxed);
    const float g0 = P.gain(r).load();
    if (i >= ins.size() || (!on && g0 == 0.0f)) continue;
    float* in = ins[i].data();
    const float* row = P.ring(r).data();
    float peak = 0.0f;
    const bool plain = fade == 1.0f && target == 1.0f && on && g0 == 1.0f;
    for (std::uint64_t j = 1; j <= frames; ++j) {
      const float s = row[(pos + j - 1) % cap];
      float v = s;
      if (!plain) {
        const float d = step * static_cast<float>(j);
        // Both ramps start from the values stored at the block's start: fade 0.5 towards 1 with
        // step 0.01 gives 0.6 at j = 10. If fade equals target, the second branch returns target.
        const float t = target > fade ? std::min(fade + d, 1.0f) : std::max(fade - d, target);
        const float a = on ? std::min(g0 + d, 1.0f) : std::max(g0 - d, 0.0f);
        v = t * s * a;
      }
      in[j - 1] += v;
      peak = std::max(peak, std::fabs(v));
    }
    P.meter(r).raise(peak);
  }
  // Released only after the samples have been read, as this hands their space back to the writer.
  P.read.store(rd + frames, std::memory_order_release);
  P.played.store(P.played.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
  const float d = step * static_cast<float>(frames);
  P.fade.store(target > fade ? std::min(fade + d, 1.0f) : std::max(fade - d, target));
  // Gains also move for tracks skipped above, so a track on a missing input still reaches its on
  // or off value.
  for (std::size_t r = 0; r < tracks; ++r) {
    const float g = P.gain(r).load();
    P.gain(r).store(P.on(r).load(std::memory_order_relaxed) ? std::min(g + d, 1.0f)
                                                            : std::max(g - d, 0.0f));
  }
}

void noise(std::atomic<std::uint64_t>& counter, Chans ins, std::uint64_t frames) noexcept {
  const std::uint64_t c = counter.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < ins.size(); ++i) {
    if (ins[i].empty()) continue;
    std::uint64_t z = (c ^ (static_cast<std::uint64_t>(i) << 40)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The low bit is forced on because a xorshift generator that starts at 0 stays at 0.
    auto s = static_cast<std::uint32_t>(z ^ (z >> 31)) | 1u;
    const std::uint64_t n = std::min<std::uint64_t>(frames, ins[i].size());
    for (std::uint64_t k = 0; k < n; ++k) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // Scales to just inside -0.17 to 0.17 and overwrites the buffer, unlike play, which adds to
      // it.
      ins[i][k] = static_cast<float>((static_cast<double>(s) / 4294967296.0 * 2.0 - 1.0) * 0.17);
    }
  }
}

}  // namespace

void take_inputs(Plan& p, Chans ins, std::uint64_t frames) noexcept {
  frames = std::min<std::uint64_t>(frames, kBlock);
  // The recorder goes first, so its input tracks hold what the device delivered, before playback
  // or noise changes the buffers.
  if (p.rec) recorder_inputs(*p.rec, ins, frames);
  if (p.player) play(*p.player, ins, frames);
  if (p.noise) noise(*p.noise, ins, frames);
}

void record_outputs(Plan& p, Chans outs, bool silent) noexcept {
  if (p.rec && p.rec->slabs.a && p.rec->state == kWritten) finish_block(*p.rec, outs, silent);
}

}  // namespace engine::plan
