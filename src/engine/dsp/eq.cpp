/*
 * Filters a block in place through the EQ cascade while dynamic bands move their bells with the
 * signal. The block is cut into chunks: the detectors read a chunk's input, each dynamic band
 * turns its envelope into a new gain and bell, and only then does the cascade overwrite that
 * chunk. One chunk's end bell is the next one's start. The dry input is copied aside beforehand,
 * because the wet/dry blend and the listen signal both need it after the cascade has run, in that
 * order. Detector states, envelopes, gain offsets and the current mix live in the run state and
 * carry over between blocks.
 */
#include "src/engine/dsp/eq.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::dsp {

namespace {

using strip_dsp::design::DynBand;
using strip_dsp::svf::SvfCoefs;
constexpr std::size_t kBands = strip_dsp::params::kBands;
// Equals -180 dB; it keeps the logarithm finite when a band is silent.
constexpr float kLevelFloor = 0.000000001f;

// Raises c to the n by repeated squaring, one step per bit of n: for n = 5 it multiplies in c and
// c^4. n = 0 gives 1.
float power(float c, std::size_t n) noexcept {
  float r = 1.0f;
  for (; n != 0; n >>= 1, c *= c)
    if (n & 1) r *= c;
  return r;
}

using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
// Rounded up, so a last group may be partly filled. Its spare lanes start at zero and are not
// written back.
constexpr std::size_t kGroups = (kBands + 3) / 4;

// Runs the detectors of the listed dynamic bands over a chunk, four bands to a register: they
// all read the same signal, so each sample passes every detector at once and their feedback
// chains overlap. Every lane does svf::step and the envelope's max of the one-band loop, in
// the same order, so states and envelopes are the same to the bit.
void detect(strip_dsp::run::EqRun& run, const std::array<std::size_t, kBands>& bands,
            std::size_t count, Channels io, std::size_t start, std::size_t len) noexcept {
  V4 a1[kGroups]{}, a2[kGroups]{}, a3[kGroups]{}, k[kGroups]{}, hp[kGroups]{}, bp[kGroups]{},
      lp[kGroups]{}, rel[kGroups]{}, s1[kGroups]{}, s2[kGroups]{}, env[kGroups]{};
  const std::size_t groups = (count + 3) / 4;
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t j = bands[n];
    // Each listed band must have its dynamic part set; run_eq lists only those.
    const DynBand& b = *run.new_.dynamic[j];
    const std::size_t g = n / 4;
    const std::size_t l = n % 4;
    a1[g][l] = b.detector.a1;
    a2[g][l] = b.detector.a2;
    a3[g][l] = b.detector.a3;
    k[g][l] = b.detector.k;
    hp[g][l] = b.detector.hp;
    bp[g][l] = b.detector.bp;
    lp[g][l] = b.detector.lp;
    rel[g][l] = b.release;
    s1[g][l] = run.detector_state[j][0];
    s2[g][l] = run.detector_state[j][1];
    env[g][l] = run.envelope[j];
  }
  const V4 two = V4{} + 2.0f;
  // Clears the sign bit of a float seen as an integer, which takes the absolute value without a
  // branch.
  const I4 magnitude = I4{} + 0x7FFFFFFF;
  const bool stereo = io.count() == 2;
  for (std::size_t i = start; i < start + len; ++i) {
    // Stereo bands are steered by the mid signal, so both channels get the same gain change.
    const float u = stereo ? 0.5f * (io.left[i] + io.right[i]) : io.left[i];
    const V4 x = V4{} + u;
    for (std::size_t g = 0; g < groups; ++g) {
      const V4 v3 = x - s2[g];
      const V4 band = a1[g] * s1[g] + a2[g] * v3;
      const V4 low = s2[g] + a2[g] * s1[g] + a3[g] * v3;
      // `band` and `low` must both be computed from the old states before either state is
      // replaced.
      s1[g] = two * band - s1[g];
      s2[g] = two * low - s2[g];
      const V4 y = hp[g] * (x - k[g] * band - low) + bp[g] * band + lp[g] * low;
      const V4 a = reinterpret_cast<V4>(reinterpret_cast<I4>(y) & magnitude);
      const V4 b = rel[g] * env[g];
      // The envelope jumps up to a louder sample and otherwise decays by the release factor. A NaN
      // sample fails the comparison and leaves the decayed value, while a NaN envelope is replaced
      // by the new sample.
      const I4 keep = (a >= b) | (b != b);  // max_of, lane by lane
      env[g] = reinterpret_cast<V4>((reinterpret_cast<I4>(a) & keep) |
                                    (reinterpret_cast<I4>(b) & ~keep));
    }
  }
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t j = bands[n];
    run.detector_state[j] = {s1[n / 4][n % 4], s2[n / 4][n % 4]};
    run.envelope[j] = env[n / 4][n % 4];
  }
}

// Moves one dynamic band's gain change from the level its detector measured over a chunk of
// len frames; returns the chunk-end bell.
SvfCoefs move_band(strip_dsp::run::EqRun& run, std::size_t j, const DynBand& b,
                   std::size_t len) noexcept {
  std::array<float, 2>& s = run.detector_state[j];
  float env = run.envelope[j];
  float level = kLevelFloor;
  // A bad input sample would circulate in the filter for good, so state and envelope restart from
  // zero.
  if (!std::isfinite(s[0]) || !std::isfinite(s[1])) {
    s = {0.0f, 0.0f};
    env = 0.0f;
  } else {
    level = max_of(env, kLevelFloor);
  }
  run.envelope[j] = env;
  // For a level of -10 dB and a threshold of -20, over is 10; slope 0.5 then gives 5 dB, and a
  // range of 3 would cap it at 3. For a `below` band the sign turns, so silence drives it to its
  // full range.
  float over = kDbPerOctave * fast_log2(level) - b.threshold_db;
  if (b.below) over = -over;
  const float a = std::min(b.slope * std::max(over, 0.0f), b.range_db);
  const float target = b.boost ? a : -a;
  float& offset = run.dyn_gain_db[j];
  // Growing changes use attack, shrinking ones release. The per-sample coefficient to the power
  // len covers the chunk in one step, as len single steps toward a fixed target would, so a short
  // last chunk keeps the right timing.
  const float c = power(std::fabs(a) > std::fabs(offset) ? b.attack : b.release, len);
  offset = offset * c + target * (1.0f - c);
  // The offset feeds back into itself, so a non-finite value would stay forever.
  if (!std::isfinite(offset)) offset = 0.0f;
  return dyn_bell(b, b.gain_db + offset);
}

}  // namespace

SvfCoefs dyn_bell(const DynBand& band, float gain_db) noexcept {
  // This is 10^(gain_db / 40), about 2 at 12 dB. The centre gain is the band weight over k, or a *
  // a, so about 4 there; at 0 dB the weight equals k and the bell is flat. q must not be zero.
  const float a = fast_exp2(0.5f * gain_db / kDbPerOctave);
  const float k = 1.0f / (a * band.q);
  const float a1 = 1.0f / (1.0f + band.g * (band.g + k));
  const float a2 = band.g * a1;
  const float a3 = band.g * a2;
  return SvfCoefs{a1, a2, a3, band.g, k, 1.0f, a * a * k, 1.0f};
}

EqMeters run_eq(strip_dsp::run::EqRun& run, Channels io, float k, std::span<float> scratch0,
                std::span<float> scratch1, bool listen, const ListenFilter* listen_filter,
                std::array<float, 2 * kListenFilterSections>& listen_state) noexcept {
  EqMeters meters;
  const std::size_t frames = io.frames();
  const bool stereo = io.count() == 2;
  const float mix0 = run.mix_now;
  const float mix1 = approach(mix0, run.new_.mix, k);
  run.mix_now = mix1;
  // A mix that starts and ends at 1 needs neither the copy nor the blend.
  const bool mixing = mix0 != 1.0f || mix1 != 1.0f;
  // When the scratch spans are too short for the block, both the blend and the listen signal are
  // skipped and the output stays fully wet.
  const bool dry =
      (mixing || listen) && scratch0.size() >= frames && (!stereo || scratch1.size() >= frames);
  if (dry) {
    std::copy_n(io.left.begin(), frames, scratch0.begin());
    if (stereo) std::copy_n(io.right.begin(), frames, scratch1.begin());
  }

  bool any = false;
  // Clearing `live` for a static band makes it start afresh if it turns dynamic again.
  for (std::size_t j = 0; j < kBands; ++j) {
    if (run.new_.dynamic[j])
      any = true;
    else
      run.live[j] = false;
  }
  if (!any) {
    run.run_part(io.left, io.right, 0, frames);
  } else {
    // Packs the dynamic bands densely: if only bands 1 and 4 are dynamic, they take lanes 0 and 1.
    std::array<std::size_t, kBands> bands{};
    std::size_t count = 0;
    for (std::size_t j = 0; j < kBands; ++j)
      if (run.new_.dynamic[j]) bands[count++] = j;
    for (std::size_t start = 0; start < frames; start += kEqChunk) {
      const std::size_t len = std::min(kEqChunk, frames - start);
      for (std::size_t n = 0; n < count; ++n) {
        const std::size_t j = bands[n];
        if (!run.live[j]) {
          // A band that turns dynamic starts from its static bell, without a step.
          run.detector_state[j] = {0.0f, 0.0f};
          run.envelope[j] = 0.0f;
          run.dyn_gain_db[j] = 0.0f;
          run.live_start[j] = dyn_bell(*run.new_.dynamic[j], run.new_.dynamic[j]->gain_db);
          run.live[j] = true;
        }
      }
      // Must come before run_part, which overwrites the input that the detectors read.
      detect(run, bands, count, io, start, len);
      for (std::size_t n = 0; n < count; ++n) {
        const std::size_t j = bands[n];
        run.live_end[j] = move_band(run, j, *run.new_.dynamic[j], len);
        // Keeps the largest change of any chunk, whereas band_level below is read once, from the
        // envelope at the block's end.
        meters.band_gain[j] = max_of(meters.band_gain[j], std::fabs(run.dyn_gain_db[j]));
      }
      run.run_part(io.left, io.right, start, len);
      // Carrying the end bell over keeps the coefficients continuous across chunks and blocks.
      for (std::size_t j = 0; j < kBands; ++j)
        if (run.new_.dynamic[j]) run.live_start[j] = run.live_end[j];
    }
    for (std::size_t j = 0; j < kBands; ++j)
      if (run.new_.dynamic[j]) meters.band_level[j] = max_of(run.envelope[j], 0.0f);
  }

  if (mixing && dry) {
    for (std::size_t i = 0; i < frames; ++i) {
      // Weights are taken per frame between the block's two mix values, so a mix change does not
      // step.
      const MixWeights w = mix_weights(at_frame(mix0, mix1, i, frames));
      io.left[i] = scratch0[i] * w.dry + io.left[i] * w.wet;
      if (stereo) io.right[i] = scratch1[i] * w.dry + io.right[i] * w.wet;
    }
  }

  if (listen && dry) {
    // Only now may scratch0 be overwritten, since the blend above still needed the dry left
    // channel.
    if (stereo)
      for (std::size_t i = 0; i < frames; ++i) scratch0[i] = 0.5f * (scratch0[i] + scratch1[i]);
    if (listen_filter) {
      for (std::size_t s = 0; s < kListenFilterSections; ++s) {
        float& s1 = listen_state[2 * s];
        float& s2 = listen_state[2 * s + 1];
        const SvfCoefs& c = (*listen_filter)[s];
        for (std::size_t i = 0; i < frames; ++i)
          scratch0[i] = strip_dsp::svf::step(c, scratch0[i], s1, s2);
        // Each section clears its own state; the block just filtered is left as it came out.
        if (!std::isfinite(s1) || !std::isfinite(s2)) s1 = s2 = 0.0f;
      }
    }
  }
  return meters;
}

}  // namespace engine::dsp
