/*
 * Strips control characters and cuts a text to a byte limit, or tests that a name needs neither.
 * Both functions step through the UTF-8 by decoded length, where 0 means malformed.
 */
#include "src/proto/records/sessions/one_line.hpp"

#include <algorithm>

#include "src/proto/records/chars.hpp"
#include "src/serde/utf8.hpp"

namespace proto {

namespace {

constexpr bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool well_formed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

void to_one_line(std::string& text, std::size_t max) {
  if (text.empty()) return;
  // Repair has to come before the loop below: a decoded length of 0 would never advance i.
  if (!well_formed(text)) text = utf8_lossy(text);
  std::string out;
  out.reserve(std::min(text.size(), max));
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(text, i, c);
    if (!is_control(c)) {
      // Counts kept bytes only; with max 3, a second 2-byte character would reach 4 and ends the
      // loop.
      if (out.size() + n > max) break;
      out.append(text, i, n);
    }
    i += n;
  }
  text = std::move(out);
}

bool one_line(std::string_view text) {
  if (text.size() > kOneLineMax) return false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(text, i, c);
    if (n == 0) return false;  // not a text at all
    if (is_control(c)) return false;
    i += n;
  }
  return true;
}

}  // namespace proto
