/*
 * Builds the rows and sections of a performance display, and the texts that go in them: times,
 * memory sizes and rounded percentages. clock() compares a time with the current day from
 * wall_seconds(), which set_wall_clock() can replace with another source. The element builders
 * keep no state between calls.
 */
#include "src/ui/widgets/perf.hpp"

#include <locale.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ui::performance {

using namespace ui::vdom;

VNode bar(const std::string& name, const std::string& value, float pct) {
  // A NaN is not below 100: the track reads over and the width keeps the NaN.
  const bool under = pct < 100.0f;
  float w = pct;
  // Both comparisons are false for NaN, so it passes through unclamped. A pct of 120 gives a full
  // fill on an "over" track, and exactly 100 is already over.
  if (w < 0.0f) w = 0.0f;
  if (w > 100.0f) w = 100.0f;
  const std::string width = std::isnan(w) ? std::string("NaN") : fmt::format("{:.0f}", w);
  return el("div")
      .cls("cv-perf-row bar")
      .child(el("span").cls("label name").child(text(name)))
      .child(el("div")
                 .cls(under ? "cv-latency-track" : "cv-latency-track over")
                 .child(el("div").cls("cv-latency-fill").attr("style", "width: " + width + "%")))
      .child(el("span").cls("label value").child(text(value)));
}

VNode row(const std::string& name, const std::string& value, const std::string& tone) {
  return el("div")
      .cls("cv-perf-row")
      .child(el("span").cls("label name").child(text(name)))
      .child(el("span").cls("label value " + tone).child(text(value)));
}

VNode section(const std::string& title, std::vector<VNode> rows) {
  auto s =
      el("div").cls("cv-perf-section").child(el("span").cls("cv-tile-caption").child(text(title)));
  for (auto& r : rows) s.child(std::move(r));
  return s;
}

namespace {

std::function<std::int64_t()>& wall() {
  static std::function<std::int64_t()> f;
  return f;
}

// Created once and kept for the life of the program; it gives English weekday names whatever
// locale the process uses.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

bool local(std::int64_t secs, struct tm& out) {
  if (secs > std::numeric_limits<time_t>::max() || secs < std::numeric_limits<time_t>::min())
    return false;
  const time_t t = static_cast<time_t>(secs);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

std::int64_t wall_seconds() {
  // An empty function counts as none set, so passing one brings the system clock back.
  if (wall()) return wall()();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_wall_clock(std::function<std::int64_t()> clock) {
  wall() = std::move(clock);
}

std::string clock(std::uint64_t secs, const std::string& pattern) {
  if (secs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
  // localtime_r need not reread the time zone itself, so this picks up a changed setting first.
  tzset();
  struct tm at {
  }, today{};
  if (!local(static_cast<std::int64_t>(secs), at)) return {};
  // With "%H:%M", a time today reads "14:05" and one on another day "Mon 14:05". If today cannot
  // be worked out, the weekday is shown.
  const bool same_day =
      local(wall_seconds(), today) && today.tm_year == at.tm_year && today.tm_yday == at.tm_yday;
  const std::string p = same_day ? pattern : "%a " + pattern;
  char buf[128];
  const std::size_t n = strftime_l(buf, sizeof buf, p.c_str(), &at, c_locale());
  // strftime_l returns 0 when the text does not fit, which gives an empty string and leaves the
  // buffer unread.
  return std::string(buf, n);
}

int in_fives(int spare_pct) {
  // Rounds down, also below zero, where % gives a negative remainder: 13 becomes 10, and -3
  // becomes -3 + 3 - 5 = -5.
  const int r = spare_pct % 5;
  return r < 0 ? spare_pct - r - 5 : spare_pct - r;
}

std::string memory_text(std::uint64_t bytes) {
  // Whole megabytes are cut, not rounded, so one byte under the limit reads "1023 MB".
  if (bytes < (std::uint64_t{1} << 30)) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(1u << 30));
}

}  // namespace ui::performance
