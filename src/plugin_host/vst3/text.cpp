/*
 * Turns the fixed-size text fields that plug-ins fill into valid UTF-8, and carries settings bytes
 * to and from base64, where only decoding can fail.
 */
#include "src/plugin_host/vst3/text.hpp"

#include <cstring>

#include "src/port/unicode.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/strip/plugin_state_blob.hpp"

namespace plugin_host::vst3 {

std::string c_str(const char* field, std::size_t max) {
  // A field filled to its last byte has no terminator, so the search stops at `max` and the whole
  // field is taken.
  const void* zero = std::memchr(field, 0, max);
  const std::size_t n =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : max;
  return proto::utf8_lossy(std::string_view(field, n));
}


std::string read_string128(const v3_str_128 field, std::size_t max_chars) {
  std::size_t n = 0;
  while (n < 128 && field[n] != 0) ++n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<char16_t>(field[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const auto lo = static_cast<char16_t>(field[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cv::unicode::append_utf8(
            out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        // Skips the low half as well; the next round would otherwise replace it as unpaired.
        ++i;
        continue;
      }
    }
    cv::unicode::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  // Trimming comes before the cut, so leading blanks don't use up `max_chars`.
  std::string trimmed(proto::trim_white(out));
  proto::cut_chars(trimmed, max_chars);
  return trimmed;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  return proto::base64_encode(bytes);
}

tl::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  auto r = proto::base64_decode(text);
  if (!r) return tl::unexpected("the saved settings are damaged (" + r.error() + ")");
  return std::move(*r);
}

}  // namespace plugin_host::vst3
