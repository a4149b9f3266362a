/*
 * Accepts text only if it is UTF-8 throughout: ASCII passes directly, other bytes go through the
 * decoder, and empty text is valid.
 */
#include "src/engine/mod/line_reader.hpp"

#include "src/serde/utf8.hpp"

namespace engine {

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace engine
