// Small shared helpers of the command checks and their texts.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "src/port/number.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// The buffer fits the widest fixed double: a sign, 309 digits, a point and up to 89 decimals make
// 400.
template <class F>
std::string chars(F value, std::chars_format format, std::optional<int> precision) {
  std::array<char, 400> buf{};
  const auto r =
      precision ? cv::port::to_chars(buf.data(), buf.data() + buf.size(), value, format, *precision)
                : cv::port::to_chars(buf.data(), buf.data() + buf.size(), value, format);
  return std::string(buf.data(), r.ptr);
}

// Shortest round trip; plain decimals unless the magnitude would need hundreds of digits.
template <class F>
std::string shortest(F value) {
  // NaN fails both comparisons below, so without this line it would reach the fixed form.
  if (!std::isfinite(value)) return chars(value, std::chars_format::general, std::nullopt);
  const F mag = std::fabs(value);
  // Zero is kept out of the small magnitudes here so that it prints in the fixed form.
  if (mag != 0 && (mag >= F(1e21) || mag < F(1e-7)))
    return chars(value, std::chars_format::general, std::nullopt);
  return chars(value, std::chars_format::fixed, std::nullopt);
}

}  // namespace

std::string short_number(double value) {
  return shortest(value);
}
// Separate from the double overload because 44.1f widened to double would print as
// 44.099998474121094.
std::string short_number(float value) {
  return shortest(value);
}

std::string fixed_number(double value, int decimals) {
  return chars(value, std::chars_format::fixed, decimals);
}

serde::Result<float> finite_in(float value, std::string_view name, float min, float max) {
  // Tested before the clamp, which would turn infinity into max and let NaN through.
  if (!std::isfinite(value)) return tl::unexpected(std::string(name) + " is not a number");
  return std::clamp(value, min, max);
}

bool within(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  // The size test keeps path[folder.size()] in bounds, and the slash keeps Showcase out of Show.
  // The folder must come without a trailing slash.
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

void nudge(double& value, std::string_view who, std::string_view what, std::string_view unit,
           std::vector<std::string>& notes, double delta, double min, double max) {
  const double sum = value + delta;
  const double limited = std::clamp(sum, min, max);
  // A note needs both a cut sum and a moved value, so pushing on at the limit stays silent.
  if (limited != sum && limited != value) {
    std::string note = std::string(who) + ": " + std::string(what) + " at " +
                       fixed_number(limited, 0) + " " + std::string(unit);
    if (std::find(notes.begin(), notes.end(), note) == notes.end())
      notes.push_back(std::move(note));
  }
  value = limited;
}

std::string leeway_text(std::uint32_t frames, bool automatic, std::uint32_t rate) {
  if (automatic) return "Auto";
  const float ms = static_cast<float>(frames) * 1000.0f / static_cast<float>(rate_or_one(rate));
  std::string text = chars(ms, std::chars_format::fixed, 2);
  // Zeros may go only behind a point: 10.00 shrinks to 10, not to 1.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text + " ms";
}

std::vector<std::uint32_t> moved_block(std::span<const std::uint32_t> order,
                                       std::span<const std::uint32_t> block, std::uint32_t anchor) {
  // The index is taken in the full order but used after the block is removed, so a block from
  // before the anchor lands behind it and one from after it lands in front. An unknown anchor
  // gives order.size(), which is capped to the end of the rest.
  const auto found = std::find(order.begin(), order.end(), anchor);
  const std::size_t i = static_cast<std::size_t>(found - order.begin());
  std::vector<std::uint32_t> rest;
  for (const auto id : order)
    if (std::find(block.begin(), block.end(), id) == block.end()) rest.push_back(id);
  const auto place = rest.begin() + static_cast<std::ptrdiff_t>(std::min(i, rest.size()));
  rest.insert(place, block.begin(), block.end());
  return rest;
}

std::optional<std::uint32_t> suggest_block(std::uint32_t time_us, std::uint32_t rate,
                                           std::uint32_t block, std::uint32_t need) {
  std::uint64_t floor = block;
  if (block >= 1 && block <= kMaxHostBlock) {
    // Rounds need up to whole blocks, at least one and at most what fits kMaxHostBlock: need 100
    // with block 64 gives k = 2 and a floor of 128. The 64-bit sum cannot wrap.
    std::uint64_t k = (std::uint64_t{need} + block - 1) / block;
    k = std::min<std::uint64_t>(std::max<std::uint64_t>(k, 1), kMaxHostBlock / block);
    floor = std::uint64_t{block} * k;
  }
  // The test is p / rate >= 2 * time_us in microseconds, multiplied out to stay in integers.
  const std::uint64_t t = 2 * std::uint64_t{time_us} * rate;
  const auto answer = [&](std::uint64_t p) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(p, floor));
  };
  if (std::uint64_t{block} * 1000000 >= t) return answer(block);
  const std::uint64_t step = block == 0 ? 1 : block;
  for (const std::uint64_t p : {32, 64, 128, 256, 512, 1024}) {
    if (p <= block) continue;
    // A larger size must be a multiple of the current one. With block 96 none of these is, so past
    // the early answer above the result is nullopt.
    if (t <= p * 1000000 && p % step == 0) return answer(p);
  }
  return std::nullopt;
}

std::vector<GroupRow> group_rows(std::span<const DelayGroup> groups) {
  std::vector<GroupRow> rows;
  rows.reserve(groups.size());
  for (const auto& g : groups) rows.emplace_back(g.name, g.budget, g.outputs);
  return rows;
}

}  // namespace proto
