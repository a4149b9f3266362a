/*
 * Converts levels to travel positions and back by interpolating between the points of one table,
 * and turns levels into text and typed text into levels. Both conversions walk the same segments,
 * so each undoes the other within rounding. Parsing first reduces the spelling to plain lower-case
 * characters, then matches the words for off, and only then reads a number and clamps it.
 */
#include "src/ui/fader/law.hpp"

#include <cmath>

#include <fmt/format.h>

#include "src/uikit/text/text.hpp"

namespace ui::fader {

namespace {
constexpr int POINTS = 8;
float pos_at(int i) {
  return FADER_LAW[2 * i];
}
float db_at(int i) {
  return FADER_LAW[2 * i + 1];
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

float db_to_pos(float db) {
  if (db < OFF_DB) db = OFF_DB;
  if (db > TOP_DB) db = TOP_DB;
  // Takes the first segment whose upper end reaches the level: −12 gives 0.375 + 8 × 0.125 / 10 =
  // 0.475. NaN fails every comparison and falls through to 1.
  for (int i = 0; i + 1 < POINTS; ++i)
    if (db_at(i + 1) >= db)
      return pos_at(i) + (db - db_at(i)) * (pos_at(i + 1) - pos_at(i)) / (db_at(i + 1) - db_at(i));
  return 1.0f;
}

float pos_to_db(float pos) {
  for (int i = 0; i + 1 < POINTS; ++i)
    if (pos_at(i + 1) >= pos)
      return db_at(i) + (pos - pos_at(i)) * (db_at(i + 1) - db_at(i)) / (pos_at(i + 1) - pos_at(i));
  return TOP_DB;
}

std::string fader_text(float db) {
  if (db <= OFF_DB) return "\u2212\u221e";
  const float r = text::round_half_away(db * 10.0f) / 10.0f;
  if (r == 0.0f) return "0.0";
  return text::with_minus_sign(fmt::format("{:+.1f}", r));
}

std::optional<float> parse_db(std::string_view typed) {
  std::string s(text::trim_white(typed));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "db") == 0) s.resize(s.size() - 2);
  s = std::string(text::trim_white(s));
  replace_all(s, "\u2212", "-");
  replace_all(s, "\u2013", "-");
  replace_all(s, ",", ".");
  if (s.empty()) return std::nullopt;
  if (s == "-inf" || s == "-\u221e" || s == "inf" || s == "\u221e" || s == "off") return OFF_DB;
  float sign = -1.0f;
  std::string_view number = s;
  if (number.front() == '+' || number.front() == '-') {
    sign = number.front() == '+' ? 1.0f : -1.0f;
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  // Turns away a second sign, a space or a word such as "nan" before the number parser sees it.
  if (!((number.front() >= '0' && number.front() <= '9') || number.front() == '.'))
    return std::nullopt;
  auto v = text::parse_float_nearest(number);
  if (!v) return std::nullopt;
  float level = *v * sign;
  if (level < OFF_DB) level = OFF_DB;
  if (level > TOP_DB) level = TOP_DB;
  // Turns −0 into +0.
  return level + 0.0f;
}

bool usable(const Range& r) {
  return std::isfinite(r.first) && std::isfinite(r.second) && r.first < r.second;
}

}  // namespace ui::fader
