#pragma once
// The Performance page's building blocks, shared with the benchmark screens: a labelled bar,
// a labelled value row with a tone, a titled section, and a Unix time as a short local clock
// text; the wall clock they and the benchmark clocks read, replaceable for tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::performance {

// A tone is "warn", "hot" or empty; it ends the value's class as it is.
vdom::VNode bar(const std::string& name, const std::string& value, float pct);
vdom::VNode row(const std::string& name, const std::string& value, const std::string& tone);
vdom::VNode section(const std::string& title, std::vector<vdom::VNode> rows);

// `secs` in local time with `pattern` (strftime, "C" locale, zone from TZ), prefixed by the
// weekday when its local date is not today's; empty beyond the calendar.
std::string clock(std::uint64_t secs, const std::string& pattern);

// Seconds since the Unix epoch (negative before it), from the system clock unless a test
// replaced it. UI thread only.
std::int64_t wall_seconds();
void set_wall_clock(std::function<std::int64_t()> clock);

// A spare percentage brought down to a multiple of 5 (-3 gives -5).
int in_fives(int spare_pct);
// Bytes as "{} MB" below 2^30 (whole MiB, rounded down), else "{:.1} GB".
std::string memory_text(std::uint64_t bytes);

}  // namespace ui::performance
