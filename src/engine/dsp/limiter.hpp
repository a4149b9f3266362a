#pragma once
// The look-ahead peak limiter of one hardware output: a delay line, a sliding minimum of the
// needed gains over the look-ahead window, a box filter over that minimum and a one-pole
// release. The state lives on from plan to plan; buffers are sized at construction (owner
// side) so that nothing here allocates on the audio thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace engine::dsp {

class Limiter {
 public:
  static constexpr std::uint64_t kHistory = 1024;  // delay line, positions masked with 1023
  static constexpr std::uint64_t kQueue = 1025;    // sliding-minimum ring
  static constexpr std::uint64_t kMaxLook = 1023;
  // 0.999999 as f32: a need lands just under the ceiling.
  static constexpr float kNeedScale = 0.99999899f;

  struct Need {
    std::uint64_t index = 0;
    float need = 1.0f;
  };
  // A look-ahead change waiting until the output has faded out.
  struct Pending {
    std::uint64_t look = 0;
    float ceiling = 1.0f;
  };

  // A fresh limiter: silent history, no reduction, look-ahead 0, no pending change.
  Limiter();

  // The gain that brings |x| down to the ceiling, or 1.0 when it is already below.
  static float need(float x, float ceiling) noexcept;

  // Adds one need at `index` and returns the smallest need of the window (the last `look` + 1
  // indexes). The queue never empties; its needs rise from front to back.
  float push_need(std::uint64_t index, float need) noexcept;

  // A new look-ahead (capped at 1023) with the filters re-seeded from the delay line, so the
  // gain already covers every sample in it.
  void set_look(std::uint64_t look, float ceiling) noexcept;

  // Limits one block in place (n = samples.size()) and returns the largest gain reduction of
  // the block as 1 - gain (0 for an empty block). `key`: the partner output's samples of a
  // linked pair (at least n), empty when unlinked. Ceiling, mix (the limiter's on value) and
  // link move linearly across the block from their `from` to their `to` values; `release` is
  // the per-sample recovery factor. Where the mix is above 0 the output never exceeds
  // kClipCeiling and a NaN becomes 0.
  float process(std::span<float> samples, std::span<const float> key, float ceiling_from,
                float ceiling_to, float mix_from, float mix_to, float link_from, float link_to,
                float release) noexcept;
  // The same with a limiter's seven block values: on from, on to, ceiling from, ceiling to,
  // pairs from, pairs to, release.
  float process(std::span<float> samples, std::span<const float> key,
                const std::array<float, 7>& ends) noexcept;
  // The same block sample by sample: what `process` does when the block is not quiet (see
  // there), and what its quiet blocks must match bit for bit.
  float process_each(std::span<float> samples, std::span<const float> key, float ceiling_from,
                     float ceiling_to, float mix_from, float mix_to, float link_from,
                     float link_to, float release) noexcept;

  // Back to no reduction and no look-ahead, keeping the history and sample count: the state
  // of an output whose limiter went idle.
  void reset() noexcept;

  // The two that adoption reads, side by side.
  std::optional<Pending> pending;
  std::uint64_t look = 0;
  std::vector<float> history;  // kHistory samples
  std::vector<Need> needs;     // kQueue entries
  std::vector<float> avg;      // kHistory entries; the first `look` are used
  std::uint64_t pos = 0;
  std::uint64_t count = 0;
  std::uint64_t head = 0;
  std::uint64_t len = 0;
  std::uint64_t avg_pos = 0;
  double sum = 0.0;
  double gain = 1.0;
  std::uint32_t resum = 0;
  float fade = 1.0f;
  // How many of the newest box-filter entries are exactly 1 (no reduction): when it reaches
  // `look`, the whole window is.
  std::uint64_t ones = kHistory;

  // An idle output's samples go into the history, so it is current when the limiter engages.
  void record(std::span<const float> samples) noexcept;

  // The look-ahead in force after any pending change.
  std::uint64_t look_after() const noexcept { return pending ? pending->look : look; }
};

// -0.1 dBFS: no protected output goes above it.
inline constexpr float kClipCeiling = 0.988553f;  // bits 0x3F7D11CF
// -1.1 dBFS: the soft clipper leaves smaller samples alone.
inline constexpr float kClipKnee = 0.881049f;  // bits 0x3F618C6D
inline constexpr float kClipSpan = 0.107504f;  // bits 0x3DDC2B10

// The soft clipper of an output without an engaged limiter, in place. Returns whether any
// sample changed. A NaN passes unchanged (the block cycle clears them before this stage).
bool soft_clip(std::span<float> samples) noexcept;

}  // namespace engine::dsp
