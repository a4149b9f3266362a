#pragma once
// UTF-8 helpers shared by the readers and writers.

#include <cstddef>
#include <string>
#include <string_view>

namespace serde::utf8 {

// Decodes the code point starting at s[i]; returns its length in bytes, or 0 when the
// bytes there are not well-formed UTF-8 (overlong forms and surrogates included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp);

void encode(std::string& out, char32_t cp);

// True when every byte of s belongs to a well-formed UTF-8 sequence.
bool valid(std::string_view s);

// s with every ill-formed sequence replaced by U+FFFD, one per maximal invalid prefix.
std::string lossy(std::string_view s);

// Appends s in double quotes for error texts, with quotes and backslashes escaped.
void append_quoted(std::string& out, std::string_view s);

}  // namespace serde::utf8
