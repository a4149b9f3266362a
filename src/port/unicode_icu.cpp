/*
 * ICU answers each property query directly, with its integer result turned into bool or Category.
 * Lower-casing takes a longer path, from UTF-8 to UTF-16, through ICU's case mapping, and back to
 * UTF-8.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "src/port/unicode.hpp"

namespace cv::unicode::icu {

// The plain cast holds only while Category keeps ICU's numbering.
Category category(char32_t cp) {
  return static_cast<Category>(u_charType(static_cast<UChar32>(cp)));
}
bool white_space(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}
bool alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}
bool grapheme_extend(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}
bool cased(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED) != 0;
}
bool case_ignorable(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASE_IGNORABLE) != 0;
}

// Each of the three conversions runs twice, first without a buffer to learn the length, then into
// one of that size. Any failure in a second run gives an empty string.
std::string to_lower(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  const auto len = static_cast<int32_t>(utf8.size());
  u_strFromUTF8WithSub(nullptr, 0, &n16, utf8.data(), len, 0xFFFD, nullptr, &err);
  std::vector<UChar> in(static_cast<std::size_t>(n16) + 1);
  // The measuring call reports a buffer overflow by design, and ICU functions do nothing when
  // handed a failed status, so it is cleared before each call.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(in.data(), n16 + 1, nullptr, utf8.data(), len, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return {};
  err = U_ZERO_ERROR;
  const int32_t nl = u_strToLower(nullptr, 0, in.data(), n16, "", &err);
  std::vector<UChar> low(static_cast<std::size_t>(nl) + 1);
  err = U_ZERO_ERROR;
  u_strToLower(low.data(), nl + 1, in.data(), n16, "", &err);
  if (U_FAILURE(err)) return {};
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, low.data(), nl, &err);
  // There is no room for a terminator here, which ICU reports as a warning, not a failure.
  std::string out(static_cast<std::size_t>(n8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n8, nullptr, low.data(), nl, &err);
  if (U_FAILURE(err)) return {};
  return out;
}

}  // namespace cv::unicode::icu
