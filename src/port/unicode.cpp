/*
 * Character properties and lower-casing are answered by the back-end chosen at compile time, the
 * tables under Emscripten and ICU elsewhere. Two pieces are shared by both: the letter-or-digit
 * test, built on the category, and the UTF-8 encoder.
 */
#include "src/port/unicode.hpp"

namespace cv::unicode {
#if defined(__EMSCRIPTEN__)
namespace backend = tables;
#else
namespace backend = icu;
#endif

Category category(char32_t cp) {
  return backend::category(cp);
}
bool white_space(char32_t cp) {
  return backend::white_space(cp);
}
bool alphabetic(char32_t cp) {
  return backend::alphabetic(cp);
}
bool grapheme_extend(char32_t cp) {
  return backend::grapheme_extend(cp);
}
// The range test relies on the five letter categories being numbered in a row.
bool alphanumeric(char32_t cp) {
  const auto c = backend::category(cp);
  return (c >= Category::UppercaseLetter && c <= Category::OtherLetter) ||
         c == Category::DecimalDigitNumber;
}
std::string to_lower(std::string_view utf8) {
  return backend::to_lower(utf8);
}

// The lead byte carries the length and top bits, and each later byte six more: U+20AC becomes E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace cv::unicode
