/*
 * Packs strings into length-prefixed TXT bytes, finds a key's value in such bytes, and words a
 * registration's cell, keeping no state between calls.
 */
#include "aoip/src/dnssd.hpp"

#include <algorithm>

#include "src/serde/utf8.hpp"

namespace aoip::dnssd {

tl::expected<std::vector<std::uint8_t>, std::string> txt_record(
    std::span<const std::string> strings) {
  std::vector<std::uint8_t> out;
  for (const auto& s : strings) {
    if (s.size() > 255) return tl::unexpected(std::string("a TXT string over 255 bytes"));
    // The check above makes this cast lossless: "ab" becomes 2, 'a', 'b', and an empty string a
    // lone 0.
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  if (out.size() > 65535) return tl::unexpected(std::string("the TXT record over 64 KB"));
  return out;
}

std::optional<std::string> txt_get(std::span<const std::uint8_t> txt, std::string_view key) {
  std::size_t i = 0;
  while (i < txt.size()) {
    // The loop condition keeps the subtraction from wrapping; a length of 9 with 3 bytes left
    // after it gives 3.
    const std::size_t len = std::min<std::size_t>(txt[i], txt.size() - i - 1);
    std::string_view s(reinterpret_cast<const char*>(txt.data()) + i + 1, len);
    i += 1 + len;
    if (!serde::utf8::valid(s)) return std::nullopt;
    // The size test comes first so s[key.size()] stays in range; key "id" skips "id2=x" and a bare
    // "id", while "id=" yields an empty value.
    if (s.size() > key.size() && s.substr(0, key.size()) == key && s[key.size()] == '=')
      return std::string(s.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::string state_text(std::int32_t cell) {
  if (cell == kPending) return "Pending";
  if (cell == 0) return "Registered";
  return "Failed(" + std::to_string(cell) + ")";
}

}  // namespace aoip::dnssd
