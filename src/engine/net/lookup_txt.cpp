/*
 * Turns the raw TXT bytes of channel and flow records into checked values. Numbers go through one
 * strict parser, and its empty result is read in two ways: a required field refuses the record, an
 * optional one counts as not stated.
 */
#include "src/engine/net/lookup_txt.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "aoip/src/dnssd.hpp"
#include "src/serde/utf8.hpp"

namespace engine::net {

std::optional<std::uint32_t> txt_number(std::string_view s, std::uint32_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Refuses "", a lone "+", "-1" and " 5" alike, since every remaining character must be a digit.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value too large for 32 bits, such as 4294967296, comes back as an error and is refused, not
  // wrapped.
  if (ec != std::errc{} || p != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

std::optional<FlowEntry> flow_entry(std::span<const std::uint8_t> txt) {
  std::size_t i = 0;
  while (i < txt.size()) {
    // Each string follows its length byte. Clamping to the bytes left makes a cut-off last string
    // short and keeps the view inside the record.
    const std::size_t len = std::min<std::size_t>(txt[i], txt.size() - i - 1);
    std::string_view s(reinterpret_cast<const char*>(txt.data()) + i + 1, len);
    i += 1 + len;
    if (s.size() < 2 || !serde::utf8::valid(s)) continue;
    if (s.substr(0, 2) != "b.") continue;
    const auto eq = s.find('=');
    if (eq == std::string_view::npos) continue;
    const auto id = txt_number(s.substr(2, eq - 2), 0xFFFF);
    const auto pos = txt_number(s.substr(eq + 1), 0xFF);
    // The search ends here even if a later string would parse: "b.x=1" before "b.2=3" gives
    // nothing. The position is only known to fit a byte; look_up compares it with the flow's
    // channel count.
    if (!id || !pos) return std::nullopt;
    return FlowEntry{static_cast<std::uint16_t>(*id), static_cast<std::uint8_t>(*pos)};
  }
  return std::nullopt;
}

namespace {
std::optional<std::uint32_t> number_of(std::span<const std::uint8_t> txt, std::string_view key,
                                       std::uint32_t max = UINT32_MAX) {
  auto v = aoip::dnssd::txt_get(txt, key);
  if (!v) return std::nullopt;
  return txt_number(*v, max);
}
}  // namespace

std::optional<BundleAt> check_bund(std::span<const std::uint8_t> txt) {
  BundleAt b;
  const auto a0 = aoip::dnssd::txt_get(txt, "a.0");
  if (!a0) return std::nullopt;
  std::uint32_t addr = 0;
  std::string_view rest = *a0;
  for (int k = 0; k < 4; ++k) {
    // The last part takes all that is left, so a fifth part fails as a non-digit.
    const auto dot = k < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto part = rest.substr(0, dot);
    if (part.front() == '+') return std::nullopt;
    const auto v = txt_number(part, 255);
    if (!v) return std::nullopt;
    addr = addr << 8 | *v;
    rest.remove_prefix(k < 3 ? dot + 1 : dot);
  }
  // IPv4 multicast addresses have a first byte of 224 to 239.
  if ((addr >> 24) < 224 || (addr >> 24) > 239) return std::nullopt;
  b.group = addr;
  const auto port = number_of(txt, "p.0", 65535);
  const auto nchan = number_of(txt, "nchan", 65535);
  if (!port || !nchan || *nchan < 1 || *nchan > 64) return std::nullopt;
  if (const auto rate = number_of(txt, "rate"); rate && *rate != 48000) return std::nullopt;
  if (const auto enc = number_of(txt, "enc"); enc && *enc != 24) return std::nullopt;
  b.port = static_cast<std::uint16_t>(*port);
  b.nchan = static_cast<std::uint16_t>(*nchan);
  b.latency_ns = record_latency(txt);
  // An absent or out-of-range value leaves `fpp` empty and does not refuse the flow.
  if (const auto fpp = number_of(txt, "fpp"); fpp && *fpp >= 1 && *fpp <= 65535)
    b.fpp = static_cast<std::uint16_t>(*fpp);
  return b;
}

std::uint32_t record_latency(std::span<const std::uint8_t> txt) {
  // A stated 0 is kept; the default replaces only a missing or unreadable number.
  return number_of(txt, "latency_ns").value_or(1'000'000);
}

}  // namespace engine::net
