#pragma once
// Texts cut and counted by characters (Unicode scalar values), never inside one.

#include <cstddef>
#include <string>
#include <string_view>

namespace proto {

// The number of characters; a byte that starts no well-formed character counts as one.
std::size_t count_chars(std::string_view s);

// Keeps the first n characters of s; true when something was cut.
bool cut_chars(std::string& s, std::size_t n);

// s with each ill-formed UTF-8 sequence (its longest ill-formed prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// s without Unicode white space at either end; a malformed byte counts as no white space.
std::string_view trim_white(std::string_view s);

}  // namespace proto
