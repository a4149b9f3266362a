#pragma once
// The pick lists' choice lists and the small texts of the Settings pages, pure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::app::texts {

// A pick list's choice: (value, label).
using Choice = std::pair<std::string, std::string>;
using Choices = std::vector<Choice>;

// The block sizes 16 … 2048, with `current` in its place when it is none of them.
Choices block_sizes(std::optional<std::uint32_t> current);
// `values` labelled with `unit`, with `current` added in order when it is not among them.
Choices ms_values(const std::vector<float>& values, std::string_view unit, float current);
// A time with at most two decimals: "12.5 ms", "0 ms".
std::string ms_label(float ms);
// The Engine Threads choices for an Auto worker count.
Choices thread_choices(std::uint8_t automatic);
// A scene fade: "At once", "1.5 s", "2 s".
std::string fade_label(std::uint32_t ms);

// The last normal component of a path; the whole path when it has none.
std::string file_name(std::string_view path);

using ChannelRange = std::pair<std::uint16_t, std::uint16_t>;  // 1-based, inclusive
// Whether a channel (0-based) keeps its patches when a range goes from `old_range` to
// `new_range`: outside the old range always, inside it only when inside the new one.
std::function<bool(std::uint16_t)> kept_by(std::optional<ChannelRange> old_range,
                                           std::optional<ChannelRange> new_range);

}  // namespace ui::app::texts
