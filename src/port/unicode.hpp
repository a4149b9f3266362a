#pragma once
// The few Unicode properties and the one case mapping the console uses, behind one name:
// ICU natively, tables made from the same ICU version in the browser build (which has no ICU).

#include <cstdint>
#include <string>
#include <string_view>

namespace cv::unicode {

// General categories, numbered as ICU numbers them (UCharCategory).
enum class Category : std::uint8_t {
  Unassigned = 0,
  UppercaseLetter,
  LowercaseLetter,
  TitlecaseLetter,
  ModifierLetter,
  OtherLetter,
  NonSpacingMark,
  EnclosingMark,
  CombiningSpacingMark,
  DecimalDigitNumber,
  LetterNumber,
  OtherNumber,
  SpaceSeparator,
  LineSeparator,
  ParagraphSeparator,
  Control,
  Format,
  PrivateUse,
  Surrogate,
  DashPunctuation,
  StartPunctuation,
  EndPunctuation,
  ConnectorPunctuation,
  OtherPunctuation,
  MathSymbol,
  CurrencySymbol,
  ModifierSymbol,
  OtherSymbol,
  InitialPunctuation,
  FinalPunctuation,
};

// Code points beyond U+10FFFF are Unassigned and have no property.
Category category(char32_t cp);
bool white_space(char32_t cp);      // White_Space
bool alphabetic(char32_t cp);       // Alphabetic
bool grapheme_extend(char32_t cp);  // Grapheme_Extend
bool alphanumeric(char32_t cp);     // a letter (L*) or a decimal digit (Nd)

// Full lower-casing in the root locale (special casing and final sigma included); ill-formed
// UTF-8 comes out as U+FFFD.
std::string to_lower(std::string_view utf8);

// Appends the UTF-8 of a code point (a scalar value: no surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Each back-end by name, for the test that compares them.
#if !defined(__EMSCRIPTEN__)
namespace icu {
#include "src/port/unicode_backend.inc"
}  // namespace icu
#endif
namespace tables {
#include "src/port/unicode_backend.inc"
}  // namespace tables

}  // namespace cv::unicode
