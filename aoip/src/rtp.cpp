/*
 * Turns received datagrams into the place and timestamp of their audio, and writes the headers of
 * outgoing packets. Both parsers return nullopt for a datagram they refuse and otherwise the same
 * Payload, whose offset and len lie inside the datagram.
 */
#include "aoip/src/rtp.hpp"

#include <cassert>

#include "src/serde/big_endian.hpp"

namespace aoip {

namespace be = serde::be;

std::optional<rtp::Payload> rtp::parse(std::span<const std::uint8_t> d) {
  const std::size_t n = d.size();
  if (n < header_len || (d[0] & 0xC0) != 0x80) return std::nullopt;
  // The low four bits count 4-byte CSRCs: 0x82 gives 12 + 8 = 20.
  std::size_t header = header_len + 4 * std::size_t{d[0] & 0x0Fu};
  if (d[0] & 0x10) {
    if (header + 4 > n) return std::nullopt;
    const std::size_t words = be::read16(d, header + 2);
    header += 4 + 4 * words;
  }
  std::size_t end = n;
  if (d[0] & 0x20) {
    const std::size_t pad = d[n - 1];
    // Without this check n - pad would wrap to a huge end.
    if (pad > n) return std::nullopt;
    end = n - pad;
  }
  // Covers CSRCs, extension and padding together, and keeps end - header from wrapping.
  if (end < header) return std::nullopt;
  return Payload{be::read32(d, 4), be::read32(d, 8), header, end - header};
}

void rtp::write_header(std::span<std::uint8_t> out, std::uint16_t seq, std::uint32_t ts,
                       std::uint32_t ssrc) {
  assert(out.size() >= header_len);
  out[0] = 0x80;
  out[1] = payload_type;
  be::write16(out, 2, seq);
  be::write32(out, 4, ts);
  be::write32(out, 8, ssrc);
}

void flow::write(std::uint64_t position, std::span<std::uint8_t> out) {
  assert(out.size() >= header_len);
  out[0] = 2;
  be::write32(out, 1, static_cast<std::uint32_t>(position / 48000));
  be::write32(out, 5, static_cast<std::uint32_t>(position % 48000));
}

std::optional<rtp::Payload> flow::parse(std::span<const std::uint8_t> d) {
  if (d.size() <= header_len || d[0] != 2) return std::nullopt;
  const std::uint32_t frames = be::read32(d, 5);
  if (frames >= 48000) return std::nullopt;
  const std::uint32_t ts = be::read32(d, 1) * 48000u + frames;  // wraps modulo 2^32
  return rtp::Payload{ts, 0, header_len, d.size() - header_len};
}

}  // namespace aoip
