/*
 * Walks UTF-8 text one character at a time to count, cut, repair or trim it. Counting, cutting and
 * repairing share char_at, whose ok flag tells a whole character from an ill-formed prefix;
 * trimming uses the serde decoder. Counting and cutting step over bad input byte by byte, while
 * repairing skips the whole prefix.
 */
#include "src/proto/records/chars.hpp"

#include <algorithm>

#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"

namespace proto {

namespace {

// Length of the well-formed character at s[i], or of its ill-formed prefix (at least 1)
// with ok false.
std::size_t char_at(std::string_view s, std::size_t i, bool& ok) {
  const auto b = static_cast<unsigned char>(s[i]);
  ok = true;
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only. The narrowed cases below reject overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    ok = false;
    return 1;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      ok = false;
      return j - i;
    }
    const auto c = static_cast<unsigned char>(s[j]);
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      ok = false;
      return j - i;
    }
  }
  return j - i;
}

}  // namespace

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    bool ok = false;
    const std::size_t len = char_at(s, i, ok);
    // The bytes E2 82 before a "b" count as two here, though utf8_lossy replaces them once.
    i += ok ? len : 1;
  }
  return n;
}

bool cut_chars(std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    bool ok = false;
    const std::size_t len = char_at(s, i, ok);
    i += ok ? len : 1;
  }
  // A text of exactly n characters ends here too and is reported as uncut.
  if (i >= s.size()) return false;
  s.resize(i);
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool ok = false;
    const std::size_t len = char_at(s, i, ok);
    if (ok) {
      out.append(s.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

std::string_view trim_white(std::string_view s) {
  // Start and end are crossed at first, so a text of nothing but white space leaves them crossed
  // and yields an empty view.
  std::size_t start = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(s, i, cp);
    const std::size_t step = len == 0 ? 1 : len;
    if (len == 0 || !cv::unicode::white_space(cp)) {
      start = std::min(start, i);
      end = i + step;
    }
    i += step;
  }
  return start >= end ? std::string_view{} : s.substr(start, end - start);
}

}  // namespace proto
