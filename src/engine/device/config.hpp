#pragma once
// The one rule by which a direction of a device is opened: which configuration range and which
// rate inside it. Rates of 44.1 kHz and more beat lower ones, then the sample format decides,
// then how whole the ratio to the wanted rate is, then the channel count; ties go to the later
// range.

#include <cstdint>
#include <optional>
#include <span>

#include "platform/audio/audio_io.hpp"

namespace ostrell::config {

struct Choice {
  audio_io::ConfigRange range;
  std::uint32_t rate = 0;
  bool operator==(const Choice&) const = default;
};

// Larger is better.
int format_rank(audio_io::SampleFormat f);
std::uint32_t rate_score(std::uint32_t rate, std::uint32_t target);
// The rate to use inside [min, max] for `target`.
std::uint32_t best_rate_in_range(std::uint32_t target, std::uint32_t min, std::uint32_t max);
// None for an empty list. Ranges whose minimum exceeds their maximum are skipped.
std::optional<Choice> pick_config(std::span<const audio_io::ConfigRange> ranges,
                                  std::uint32_t target);

}  // namespace ostrell::config
