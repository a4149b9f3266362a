#pragma once
// Texts from outside cut to one line of bounded size and the test for a typed one-line name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace proto {

// Removes every control character (Unicode category Cc: U+0000-U+001F, U+007F-U+009F),
// then keeps the longest prefix of at most `max` bytes that ends on a character boundary.
// Bytes that are not well-formed UTF-8 become U+FFFD first, so the result is always valid.
void to_one_line(std::string& text, std::size_t max);

// A typed name fits one line: at most 64 bytes and no control character. The empty text
// is one line; whether a name may be empty is the caller's test.
bool one_line(std::string_view text);

inline constexpr std::size_t kOneLineMax = 64;

}  // namespace proto
