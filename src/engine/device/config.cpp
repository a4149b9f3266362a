/*
 * Picks one range and one rate for a wanted rate, keeping no state. `pick_config` settles the rate
 * of each range with `best_rate_in_range`, then compares tuples, in which an earlier field
 * outweighs all later ones.
 */
#include "src/engine/device/config.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace ostrell::config {

using audio_io::SampleFormat;

int format_rank(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return 10;
    case SampleFormat::I32: return 9;
    case SampleFormat::I24: return 8;
    case SampleFormat::I16: return 7;
    case SampleFormat::F64: return 6;
    case SampleFormat::I64: return 5;
    case SampleFormat::U32: return 4;
    case SampleFormat::U16:
    case SampleFormat::U24: return 3;
    case SampleFormat::U64: return 2;
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    default: return 0;
  }
}

std::uint32_t rate_score(std::uint32_t a, std::uint32_t t) {
  if (a == t) return std::numeric_limits<std::uint32_t>::max();
  if (a == 0 || t == 0) return 0;
  const std::uint32_t hi = std::max(a, t), lo = std::min(a, t);
  if (hi % lo != 0) return 0;
  const std::uint32_t q = hi / lo;
  return q < 100 ? 100 - q : 0;
}

std::uint32_t best_rate_in_range(std::uint32_t target, std::uint32_t min, std::uint32_t max) {
  if (min <= target && target <= max) return target;
  // A range that reaches 44100 is searched from there up: 48000 in 22050..44100 passes over 24000
  // and ends at 44100.
  const std::uint32_t low = max >= 44100 ? std::max<std::uint32_t>(min, 44100) : min;
  // Taken in 64 bits so that `target * i` can't wrap before it is compared with `max`.
  const auto inside = [&](std::uint64_t r) { return r >= low && r <= max; };
  // The smallest factor wins, and for the same factor division goes before multiplication: 48000
  // in 8000..32000 gives 24000 at i = 2.
  for (std::uint32_t i = 2; i <= 32; ++i) {
    if (target % i == 0 && inside(target / i)) return target / i;
    if (inside(std::uint64_t{target} * i)) return target * i;
  }
  return target < low ? low : max;
}

std::optional<Choice> pick_config(std::span<const audio_io::ConfigRange> ranges,
                                  std::uint32_t target) {
  std::optional<Choice> best;
  std::tuple<bool, int, std::uint32_t, std::uint16_t> best_key;
  for (const auto& r : ranges) {
    if (r.min_rate > r.max_rate) continue;
    const std::uint32_t rate = best_rate_in_range(target, r.min_rate, r.max_rate);
    const auto key =
        std::make_tuple(rate >= 44100, format_rank(r.format), rate_score(rate, target), r.channels);
    if (!best || key >= best_key) {
      best = Choice{r, rate};
      best_key = key;
    }
  }
  return best;
}

}  // namespace ostrell::config
