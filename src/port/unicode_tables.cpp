// The browser build's Unicode: tables made from ICU (unicode_tables.inc, by make_unicode_tables).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "src/port/unicode.hpp"

namespace cv::unicode::tables {
namespace {

// A run has no end of its own: it lasts until the next run's first. The table must therefore be
// sorted and begin at code point 0.
struct CategoryRun {
  char32_t first;
  int category;
};
// Both ends are included.
struct Range {
  char32_t first;
  char32_t last;
};
// The mapping is a string because one code point can lower-case to several, as U+0130 does to i
// and a combining dot.
struct Lower {
  char32_t cp;
  const char* utf8;
};

#include "src/port/unicode_tables.inc"

// The only range that can hold cp is the last one starting at or before it, just ahead of what
// upper_bound finds. This needs sorted ranges that do not overlap.
template <std::size_t N>
bool in(const Range (&table)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

// One code point from well-formed UTF-8, or U+FFFD for each maximal ill-formed subpart
// (the Unicode recommended practice, which ICU follows).
char32_t next(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // i must be inside s on entry. At least one byte is always consumed, so the caller's loop ends.
  const unsigned char c = b(i++);
  if (c < 0x80) return c;
  int more;
  char32_t cp;
  // Bounds for the next byte. Only the second byte of a sequence may have narrower ones: after E0
  // and F0 they refuse overlong forms, after ED surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < more; ++k) {
    // The offending byte is not consumed and is decoded afresh: E2 82 41 gives one U+FFFD and then
    // A.
    if (i >= s.size() || b(i) < lo || b(i) > hi) return 0xFFFD;
    cp = (cp << 6) | (b(i++) & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

// Final sigma's context: a cased letter before it and none after, case-ignorable ones skipped.
bool cased_beyond(const std::vector<char32_t>& cps, std::size_t at, int dir) {
  // The index is signed so that walking backwards from 0 reaches -1 and ends the loop.
  for (auto k = static_cast<std::ptrdiff_t>(at) + dir;
       k >= 0 && k < static_cast<std::ptrdiff_t>(cps.size()); k += dir) {
    const char32_t c = cps[static_cast<std::size_t>(k)];
    if (case_ignorable(c)) continue;
    return cased(c);
  }
  return false;
}

}  // namespace

Category category(char32_t cp) {
  // The last run is open-ended, so larger values would otherwise take its category.
  if (cp > 0x10FFFF) return Category::Unassigned;
  const auto it = std::upper_bound(std::begin(kCategories), std::end(kCategories), cp,
                                   [](char32_t c, const CategoryRun& r) { return c < r.first; });
  return static_cast<Category>(std::prev(it)->category);
}
bool white_space(char32_t cp) {
  return in(kWhiteSpace, cp);
}
bool alphabetic(char32_t cp) {
  return in(kAlphabetic, cp);
}
bool grapheme_extend(char32_t cp) {
  return in(kGraphemeExtend, cp);
}
bool cased(char32_t cp) {
  return in(kCased, cp);
}
bool case_ignorable(char32_t cp) {
  return in(kCaseIgnorable, cp);
}

std::string to_lower(std::string_view utf8) {
  std::vector<char32_t> cps;
  cps.reserve(utf8.size());
  // Everything is decoded first because the sigma rule looks both ways from its position. There is
  // at most one code point per byte, so the reserve is enough.
  for (std::size_t i = 0; i < utf8.size();) cps.push_back(next(utf8, i));
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    const char32_t c = cps[k];
    if (c == 0x03A3) {
      // A sigma ending a word such as ΑΣ becomes ς; one standing alone or followed by another
      // letter becomes σ.
      const bool final = cased_beyond(cps, k, -1) && !cased_beyond(cps, k, 1);
      append_utf8(out, final ? 0x03C2 : 0x03C3);
      continue;
    }
    const auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                                     [](const Lower& l, char32_t x) { return l.cp < x; });
    // lower_bound may stop at a larger code point, so equality is checked; one without an entry is
    // copied as it is.
    if (it != std::end(kLower) && it->cp == c)
      out += it->utf8;
    else
      append_utf8(out, c);
  }
  return out;
}

}  // namespace cv::unicode::tables
