#include "aoip/src/rtp.hpp"

#include <cassert>

namespace aoip {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::optional<rtp::Payload> rtp::parse(std::span<const std::uint8_t> d) {
  const std::size_t n = d.size();
  if (n < header_len || (d[0] & 0xC0) != 0x80) return std::nullopt;
  std::size_t header = header_len + 4 * std::size_t{d[0] & 0x0Fu};
  if (d[0] & 0x10) {
    if (header + 4 > n) return std::nullopt;
    const std::size_t words = (std::size_t{d[header + 2]} << 8) | d[header + 3];
    header += 4 + 4 * words;
  }
  std::size_t end = n;
  if (d[0] & 0x20) {
    const std::size_t pad = d[n - 1];
    if (pad > n) return std::nullopt;
    end = n - pad;
  }
  if (end < header) return std::nullopt;
  return Payload{be32(d.data() + 4), be32(d.data() + 8), header, end - header};
}

void rtp::write_header(std::span<std::uint8_t> out, std::uint16_t seq, std::uint32_t ts,
                       std::uint32_t ssrc) {
  assert(out.size() >= header_len);
  out[0] = 0x80;
  out[1] = payload_type;
  out[2] = static_cast<std::uint8_t>(seq >> 8);
  out[3] = static_cast<std::uint8_t>(seq);
  put32(out.data() + 4, ts);
  put32(out.data() + 8, ssrc);
}

void flow::write(std::uint64_t position, std::span<std::uint8_t> out) {
  assert(out.size() >= header_len);
  out[0] = 2;
  put32(out.data() + 1, static_cast<std::uint32_t>(position / 48000));
  put32(out.data() + 5, static_cast<std::uint32_t>(position % 48000));
}

std::optional<rtp::Payload> flow::parse(std::span<const std::uint8_t> d) {
  if (d.size() <= header_len || d[0] != 2) return std::nullopt;
  const std::uint32_t frames = be32(d.data() + 5);
  if (frames >= 48000) return std::nullopt;
  const std::uint32_t ts = be32(d.data() + 1) * 48000u + frames;  // wraps modulo 2^32
  return rtp::Payload{ts, 0, header_len, d.size() - header_len};
}

}  // namespace aoip
