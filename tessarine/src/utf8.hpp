#pragma once
// The two UTF-8 checks the link's names need, kept small so the wire reader (and its fuzz
// target) builds from its own sources.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessarine::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool valid(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    const auto c1 = static_cast<std::uint8_t>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      const auto ck = static_cast<std::uint8_t>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// The longest prefix of at most `max` bytes that does not split a character.
inline std::size_t cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t len = max;
  while (len > 0 && (static_cast<std::uint8_t>(s[len]) & 0xC0) == 0x80) --len;
  return len;
}

}  // namespace tessarine::utf8

#include <string>

namespace tessarine::utf8 {

// A valid UTF-8 text without control characters (U+0000-U+001F, U+007F-U+009F), cut to at
// most `max` bytes on a character boundary: what a peer's name may show as.
inline std::string one_line(std::string_view s, std::size_t max) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<std::uint8_t>(s[i + 1]) <= 0x9F &&
        static_cast<std::uint8_t>(s[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  out.resize(cut(out, max));
  return out;
}

}  // namespace tessarine::utf8
