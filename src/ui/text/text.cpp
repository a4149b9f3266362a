/*
 * Swaps the ASCII hyphen-minus and the three-byte U+2212 in either direction, copying other bytes
 * unchanged so that the rest of the UTF-8 text survives.
 */
#include "src/ui/text/text.hpp"

namespace ui::text {

namespace {
constexpr std::string_view MINUS = "\u2212";
}

std::string with_minus_sign(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 4);
  for (char c : s)
    if (c == '-')
      out += MINUS;
    else
      out += c;
  return out;
}

std::string with_ascii_minus(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Near the end substr gives a shorter piece, which simply doesn't match.
    if (s.substr(i, MINUS.size()) == MINUS) {
      out += '-';
      i += MINUS.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace ui::text
