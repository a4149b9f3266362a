#pragma once
// Whole-list validators of network endpoints and Tessarine links, and the small shared
// helpers of the command checks: finite floats with a range, paths inside a folder, clamped
// nudges with a note, leeway texts, block moves of an order and plug-in block suggestions.
// Aliases and preamp links are checked by check_aliases and check_preamp_links.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/link.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/serde/api.hpp"

namespace proto {

// The first fault of an endpoint list, endpoint by endpoint, then across adapters.
std::optional<std::string> check_endpoints(std::span<const AoipConfig> endpoints);
// The first fault of a link list.
std::optional<std::string> check_links(std::span<const LinkConfig> links);

// The value held within min–max; "{name} is not a number" for NaN or an infinity.
serde::Result<float> finite_in(float value, std::string_view name, float min, float max);

// The path is the folder or lies inside it.
bool within(std::string_view path, std::string_view folder);

// Moves `value` by `delta` within min–max; when the limit cut the move short and the value
// changed, notes "{who}: {what} at {value} {unit}" once.
void nudge(double& value, std::string_view who, std::string_view what, std::string_view unit,
           std::vector<std::string>& notes, double delta, double min, double max);

// "Auto", or the leeway in milliseconds with at most two decimals ("10 ms", "2.08 ms").
std::string leeway_text(std::uint32_t frames, bool automatic, std::uint32_t rate);

// `order` with the members of `block` taken out and put back together at the anchor's
// place: after it when they came from above, before it when from below.
std::vector<std::uint32_t> moved_block(std::span<const std::uint32_t> order,
                                       std::span<const std::uint32_t> block, std::uint32_t anchor);

// A plug-in block that gives a chain taking `time_us` per call room at `rate`, and holds at
// least `need` frames; none when no standard size does.
std::optional<std::uint32_t> suggest_block(std::uint32_t time_us, std::uint32_t rate,
                                           std::uint32_t block, std::uint32_t need);

// A delay group as the session-switch verdict compares it: name, budget and outputs.
using GroupRow =
    std::tuple<std::string, BudgetMs, std::vector<std::pair<std::string, std::uint16_t>>>;
std::vector<GroupRow> group_rows(std::span<const DelayGroup> groups);

// Shortest decimal that reads back to the same value, without an exponent for the
// magnitudes texts show ("44.1", "96", "1.09").
std::string short_number(double value);
std::string short_number(float value);
// A fixed number of decimals ("200.0", "13").
std::string fixed_number(double value, int decimals);

}  // namespace proto
