/*
 * Converts IPv4 addresses between four octets, dotted text and a 32-bit number; the serde
 * functions use the text form and refuse a string that Ipv4::parse rejects.
 */
#include "src/proto/records/devices/network_addr.hpp"

#include "src/serde/utf8.hpp"

namespace proto {

std::optional<Ipv4> Ipv4::parse(std::string_view text) {
  Ipv4 out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    // Stopping after three digits bounds value to 999; a fourth digit then fails the dot or end
    // test.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    // A single 0 passes; 256 and 01 do not.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out.octets[k] = static_cast<std::uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::uint32_t Ipv4::value() const {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
         (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

std::string Ipv4::text() const {
  std::string s;
  s.reserve(15);
  for (std::size_t k = 0; k < 4; ++k) {
    if (k > 0) s.push_back('.');
    s.append(std::to_string(octets[k]));
  }
  return s;
}

bool serde_read(serde::Reader& r, Ipv4& v) {
  std::string s;
  if (!r.string(s, "IPv4 address")) return false;
  // v is assigned only on success, so a refused text leaves it untouched.
  if (auto a = Ipv4::parse(s)) {
    v = *a;
    return true;
  }
  std::string m = "invalid value: string ";
  serde::utf8::append_quoted(m, s);
  return r.fail(m.append(", expected an IPv4 address"));
}

void serde_write(serde::Writer& w, const Ipv4& v) {
  w.string(v.text());
}

}  // namespace proto
