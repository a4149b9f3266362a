// Writes unicode_tables.inc from this machine's ICU: make_unicode_tables >
// src/port/unicode_tables.inc The port test holds the tables equal to ICU, so a newer ICU shows as
// a failing test until the tables are made again.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/port/unicode.hpp"

namespace {

constexpr char32_t kLast = 0x10FFFF;

// [first, last] ranges where a property holds.
void ranges(const char* name, bool (*has)(char32_t)) {
  std::printf("constexpr Range %s[] = {\n", name);
  int n = 0;
  for (char32_t cp = 0; cp <= kLast; ++cp) {
    if (!has(cp)) continue;
    char32_t end = cp;
    while (end < kLast && has(end + 1)) ++end;
    std::printf("%s{0x%X, 0x%X},", n % 6 == 0 ? "\n  " : " ", static_cast<unsigned>(cp),
                static_cast<unsigned>(end));
    ++n;
    cp = end;
  }
  std::printf("\n};\n");
}

}  // namespace

int main() {
  namespace u = cv::unicode::icu;
  std::printf("// Made by make_unicode_tables from ICU %s. Do not edit.\n", U_ICU_VERSION);
  // Categories as runs: each entry starts a run that lasts until the next.
  std::printf("constexpr CategoryRun kCategories[] = {");
  int n = 0;
  auto prev = static_cast<cv::unicode::Category>(255);
  for (char32_t cp = 0; cp <= kLast; ++cp) {
    const auto c = u::category(cp);
    if (c == prev) continue;
    std::printf("%s{0x%X, %d},", n % 8 == 0 ? "\n  " : " ", static_cast<unsigned>(cp),
                static_cast<int>(c));
    prev = c;
    ++n;
  }
  std::printf("\n};\n");
  ranges("kWhiteSpace", u::white_space);
  ranges("kAlphabetic", u::alphabetic);
  ranges("kGraphemeExtend", u::grapheme_extend);
  ranges("kCased", u::cased);
  ranges("kCaseIgnorable", u::case_ignorable);
  // Lower-casing of each code point alone (the context of final sigma aside).
  std::printf("constexpr Lower kLower[] = {");
  n = 0;
  for (char32_t cp = 0; cp <= kLast; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    cv::unicode::append_utf8(s, cp);
    const std::string low = u::to_lower(s);
    if (low == s) continue;
    std::printf("%s{0x%X, \"", n % 4 == 0 ? "\n  " : " ", static_cast<unsigned>(cp));
    for (const unsigned char b : low) std::printf("\\x%02X", b);
    std::printf("\"},");
    ++n;
  }
  std::printf("\n};\n");
}
