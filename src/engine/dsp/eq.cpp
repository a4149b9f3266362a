#include "src/engine/dsp/eq.hpp"

#include <algorithm>
#include <cmath>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::dsp {

namespace {

using strip_dsp::design::DynBand;
using strip_dsp::svf::SvfCoefs;
constexpr std::size_t kBands = strip_dsp::params::kBands;
constexpr float kLevelFloor = 0.000000001f;

float power(float c, std::size_t n) noexcept {
  float r = 1.0f;
  for (; n != 0; n >>= 1, c *= c)
    if (n & 1) r *= c;
  return r;
}

// Measures one dynamic band over a chunk and moves its gain change; returns the chunk-end
// bell. The detector reads the chunk before the cascade runs over it.
SvfCoefs move_band(strip_dsp::run::EqRun& run, std::size_t j, const DynBand& b, Channels io,
                   std::size_t start, std::size_t len) noexcept {
  std::array<float, 2>& s = run.detector_state[j];
  float env = run.envelope[j];
  const bool stereo = io.count() == 2;
  for (std::size_t i = start; i < start + len; ++i) {
    const float u = stereo ? 0.5f * (io.left[i] + io.right[i]) : io.left[i];
    const float y = strip_dsp::svf::step(b.detector, u, s[0], s[1]);
    env = std::fmax(std::fabs(y), b.release * env);
  }
  float level = kLevelFloor;
  if (!std::isfinite(s[0]) || !std::isfinite(s[1])) {
    s = {0.0f, 0.0f};
    env = 0.0f;
  } else {
    level = std::fmax(env, kLevelFloor);
  }
  run.envelope[j] = env;
  float over = kDbPerOctave * fast_log2(level) - b.threshold_db;
  if (b.below) over = -over;
  const float a = std::min(b.slope * std::max(over, 0.0f), b.range_db);
  const float target = b.boost ? a : -a;
  float& offset = run.dyn_gain_db[j];
  const float c = power(std::fabs(a) > std::fabs(offset) ? b.attack : b.release, len);
  offset = offset * c + target * (1.0f - c);
  if (!std::isfinite(offset)) offset = 0.0f;
  return dyn_bell(b, b.gain_db + offset);
}

}  // namespace

SvfCoefs dyn_bell(const DynBand& band, float gain_db) noexcept {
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
  const bool mixing = mix0 != 1.0f || mix1 != 1.0f;
  const bool dry =
      (mixing || listen) && scratch0.size() >= frames && (!stereo || scratch1.size() >= frames);
  if (dry) {
    std::copy_n(io.left.begin(), frames, scratch0.begin());
    if (stereo) std::copy_n(io.right.begin(), frames, scratch1.begin());
  }

  bool any = false;
  for (std::size_t j = 0; j < kBands; ++j) {
    if (run.new_.dynamic[j])
      any = true;
    else
      run.live[j] = false;
  }
  if (!any) {
    run.run_part(io.left, io.right, 0, frames);
  } else {
    for (std::size_t start = 0; start < frames; start += kEqChunk) {
      const std::size_t len = std::min(kEqChunk, frames - start);
      for (std::size_t j = 0; j < kBands; ++j) {
        if (!run.new_.dynamic[j]) continue;
        const DynBand& b = *run.new_.dynamic[j];
        if (!run.live[j]) {
          // A band that turns dynamic starts from its static bell, without a step.
          run.detector_state[j] = {0.0f, 0.0f};
          run.envelope[j] = 0.0f;
          run.dyn_gain_db[j] = 0.0f;
          run.live_start[j] = dyn_bell(b, b.gain_db);
          run.live[j] = true;
        }
        run.live_end[j] = move_band(run, j, b, io, start, len);
        meters.band_gain[j] = std::fmax(meters.band_gain[j], std::fabs(run.dyn_gain_db[j]));
      }
      run.run_part(io.left, io.right, start, len);
      for (std::size_t j = 0; j < kBands; ++j)
        if (run.new_.dynamic[j]) run.live_start[j] = run.live_end[j];
    }
    for (std::size_t j = 0; j < kBands; ++j)
      if (run.new_.dynamic[j]) meters.band_level[j] = std::fmax(run.envelope[j], 0.0f);
  }

  if (mixing && dry) {
    for (std::size_t i = 0; i < frames; ++i) {
      const MixWeights w = mix_weights(at_frame(mix0, mix1, i, frames));
      io.left[i] = scratch0[i] * w.dry + io.left[i] * w.wet;
      if (stereo) io.right[i] = scratch1[i] * w.dry + io.right[i] * w.wet;
    }
  }

  if (listen && dry) {
    if (stereo)
      for (std::size_t i = 0; i < frames; ++i) scratch0[i] = 0.5f * (scratch0[i] + scratch1[i]);
    if (listen_filter) {
      for (std::size_t s = 0; s < kListenFilterSections; ++s) {
        float& s1 = listen_state[2 * s];
        float& s2 = listen_state[2 * s + 1];
        const SvfCoefs& c = (*listen_filter)[s];
        for (std::size_t i = 0; i < frames; ++i)
          scratch0[i] = strip_dsp::svf::step(c, scratch0[i], s1, s2);
        if (!std::isfinite(s1) || !std::isfinite(s2)) s1 = s2 = 0.0f;
      }
    }
  }
  return meters;
}

}  // namespace engine::dsp
