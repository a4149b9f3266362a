#pragma once
// Text helpers behind the naming functions and the record limits (counting characters is
// in chars.hpp): a text is only ever cut between characters.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace proto::text {

// Keeps the longest prefix of at most max_bytes bytes that ends between two characters.
void cut_bytes(std::string& s, std::size_t max_bytes);

// Removes every control character (U+0000–U+001F, U+007F–U+009F) and then cuts to
// max_bytes; ill-formed bytes become U+FFFD so the result is always valid UTF-8.
void one_line(std::string& s, std::size_t max_bytes);

// True when s holds a control character (U+0000–U+001F, U+007F–U+009F).
bool has_control(std::string_view s);

// True when s is empty or holds only white space.
bool blank(std::string_view s);

// The words of a name: the runs of letters and digits (Unicode alphabetic and numeric
// characters), everything else separating them; each word as written.
std::vector<std::string> words(std::string_view name);

// The Unicode lower-case mapping of s in the root locale; ill-formed bytes come out as they are.
std::string lower(std::string_view s);

// A message from its pattern: each "{}" takes the next argument, as the texts are written.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace proto::text
