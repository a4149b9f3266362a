/*
 * Turns native flow messages into values and back, with functions that work on byte buffers and
 * share no state. Incoming bytes pass framed first, then parse chooses by the 16-bit type at
 * offset 6; a request has its own parser because it carries offsets to two texts and an address
 * block. A message that fails a check gives nullopt, not a half-filled result. Most builders start
 * from header and write big-endian fields into a zeroed buffer of final size, while request grows
 * its buffer and so writes the header last.
 */
#include "aoip/src/native.hpp"

#include <algorithm>
#include <charconv>

#include "src/serde/big_endian.hpp"
#include "src/serde/utf8.hpp"

namespace aoip::native {
namespace {

namespace be = serde::be;

using Span = std::span<const std::uint8_t>;

// The length field covers the whole message, these eight bytes included, so callers fill in fields
// without resizing. Byte 1 stays zero, as framed demands.
Bytes header(std::size_t len, std::uint16_t sequence, std::uint16_t type) {
  Bytes b(len, 0);
  b[0] = 0x12;
  be::write16(b, 2, static_cast<std::uint16_t>(len));
  be::write16(b, 4, sequence);
  be::write16(b, 6, type);
  return b;
}
// The size test stands first to keep the reads behind it in bounds, and success promises callers
// at least eight bytes. The length field must equal the size exactly, so both a cut message and
// trailing bytes are refused.
bool framed(Span m) {
  return m.size() >= 8 && m[0] == 0x12 && m[1] == 0x00 && be::read16(m, 2) == m.size();
}

// An unsigned 16-bit decimal with an optional leading plus.
std::optional<std::uint16_t> channel_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Tested after the plus is gone, so "+" alone and "+-7" are refused.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint16_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "70000" sets ec because it exceeds 65535, and "3a" leaves p short of the end; neither counts
  // as a number.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Expects a message that framed has accepted, which covers the sequence read before the first size
// test.
std::optional<FlowMsg> parse_request(Span m) {
  Request r;
  r.sequence = be::read16(m, 4);
  if (m.size() < 12) return std::nullopt;
  auto receiver = cstr(m, be::read16(m, 10));
  if (!receiver || m.size() < 26) return std::nullopt;
  const std::size_t a = be::read16(m, 24);
  // The offset comes from the message, so the whole eight-byte block is checked to fit before its
  // marker bytes are read.
  if (a + 8 > m.size() || m[a] != 0x08 || m[a + 1] != 0x02 || be::read16(m, a + 2) == 0)
    return std::nullopt;
  r.to = {be::read32(m, a + 4), be::read16(m, a + 2)};
  // A larger count is cut to the limit here, whereas parse refuses it in a slot change.
  const std::size_t n = std::min<std::size_t>(be::read16(m, 22), kSlotsRead);
  if (26 + 2 * n > m.size()) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) r.slots.push_back(be::read16(m, 26 + 2 * i));
  if (m.size() < 44) return std::nullopt;
  auto flow_name = cstr(m, be::read16(m, 42));
  if (!flow_name) return std::nullopt;
  // A numeric flow name decides the channel; otherwise the first non-zero slot does, so "x" with
  // slots {0, 6} gives 6.
  if (auto c = channel_number(*flow_name)) {
    r.channel = *c;
  } else {
    auto it = std::find_if(r.slots.begin(), r.slots.end(), [](auto s) { return s != 0; });
    if (it == r.slots.end()) return std::nullopt;
    r.channel = *it;
  }
  // Zero can only come from a flow name such as "0", which is refused without trying the slots.
  if (r.channel == 0) return std::nullopt;
  r.receiver = std::move(*receiver);
  r.flow_name = std::move(*flow_name);
  r.rate = be::read32(m, 12);
  r.depth = be::read32(m, 16);
  r.word40 = be::read16(m, 40);
  return r;
}

}  // namespace

// The offset is tested first because subspan needs one within the message. A zero byte right at
// the offset gives an empty string, which counts as found.
std::optional<std::string> cstr(std::span<const std::uint8_t> m, std::uint16_t offset) {
  if (offset >= m.size()) return std::nullopt;
  auto rest = m.subspan(offset);
  auto z = std::find(rest.begin(), rest.end(), 0);
  if (z == rest.end()) return std::nullopt;
  std::string s(rest.begin(), z);
  if (!serde::utf8::valid(s)) return std::nullopt;
  return s;
}

std::optional<FlowMsg> parse(std::span<const std::uint8_t> m) {
  if (!framed(m)) return std::nullopt;
  switch (be::read16(m, 6)) {
    case kRequest:
      return parse_request(m);
    case kStop:
      if (m.size() < 16) return std::nullopt;
      return Stop{be::read16(m, 4), be::read32(m, 12)};
    case kSlots: {
      if (m.size() < 18) return std::nullopt;
      const std::size_t n = be::read16(m, 16);
      // Bounds the count, then wants the exact size: two slots need 18 + 2 * 2 = 22 bytes.
      if (n > kSlotsRead || m.size() != 18 + 2 * n) return std::nullopt;
      Slots s{be::read16(m, 4), be::read32(m, 12), {}};
      for (std::size_t i = 0; i < n; ++i) s.slots.push_back(be::read16(m, 18 + 2 * i));
      return s;
    }
    default:
      return std::nullopt;
  }
}

Bytes grant(std::uint16_t sequence, std::uint32_t h) {
  auto b = header(24, sequence, kRequest);
  be::write32(b, 8, 0x00010001);
  be::write32(b, 12, h);
  be::write32(b, 16, 0x00010001);
  return b;
}

Bytes ack(std::uint16_t sequence, std::uint16_t type) {
  auto b = header(10, sequence, type);
  be::write16(b, 8, 1);
  return b;
}

Bytes request(std::uint16_t sequence, std::string_view receiver,
              std::span<const std::uint16_t> slots, std::uint16_t fpp, std::string_view flow_name,
              Endpoint to) {
  // The fixed fields from 34 on stand where slots 5 and later would: four slots at most.
  const std::size_t n = std::min<std::size_t>(slots.size(), 4);
  Bytes b(72, 0);
  be::write16(b, 10, 72);
  be::write32(b, 12, 48000);
  be::write32(b, 16, 24);
  be::write16(b, 20, 1);
  // The count is four whatever was passed, and unused slots stay zero: {5, 6} reads back as {5, 6,
  // 0, 0}.
  be::write16(b, 22, 4);
  for (std::size_t i = 0; i < n; ++i) be::write16(b, 26 + 2 * i, slots[i]);
  be::write16(b, 34, 0x0024);
  b[36] = 0x12;
  be::write16(b, 38, 0x0002);
  be::write16(b, 40, fpp);
  b[58] = 0x03;
  b[71] = 0x01;
  b.insert(b.end(), receiver.begin(), receiver.end());
  b.push_back(0);
  be::write16(b, 42, static_cast<std::uint16_t>(b.size()));
  b.insert(b.end(), flow_name.begin(), flow_name.end());
  b.push_back(0);
  // Rounds up to a multiple of four so the address block starts aligned: a 10-letter receiver and
  // a 1-letter flow name end at 72 + 11 + 2 = 85, padded to 88.
  b.resize((b.size() + 3) / 4 * 4, 0);
  be::write16(b, 24, static_cast<std::uint16_t>(b.size()));
  b.resize(b.size() + 8, 0);
  const std::size_t a = b.size() - 8;
  b[a] = 0x08;
  b[a + 1] = 0x02;
  be::write16(b, a + 2, to.port);
  be::write32(b, a + 4, to.addr);
  // The total length is known only now that both texts and the address block are in place.
  b[0] = 0x12;
  be::write16(b, 2, static_cast<std::uint16_t>(b.size()));
  be::write16(b, 4, sequence);
  be::write16(b, 6, kRequest);
  return b;
}

Bytes stop(std::uint16_t sequence, std::uint32_t h) {
  auto b = header(16, sequence, kStop);
  be::write32(b, 8, 1);
  be::write32(b, 12, h);
  return b;
}

Bytes keepalive() {
  const char text[] = "KEEPALIVE";
  // sizeof counts the terminator, which gives nine letters and the zero byte.
  return Bytes(text, text + sizeof text);
}

std::optional<Bytes> cmc_reply(std::span<const std::uint8_t> m,
                               const std::array<std::uint8_t, 8>& device, std::uint32_t iface) {
  if (!framed(m)) return std::nullopt;
  const std::uint16_t type = be::read16(m, 6);
  if (type == kHello && m.size() == 20) {
    Bytes b(32, 0);
    b[0] = 0x12;
    be::write16(b, 2, 32);
    b[4] = m[4];
    b[5] = m[5];
    be::write16(b, 6, kHello);
    be::write32(b, 8, 0x00010000);
    std::copy(device.begin(), device.end(), b.begin() + 12);
    be::write32(b, 20, 0x00010000);
    be::write32(b, 24, iface);
    be::write16(b, 28, 28800);
    return b;
  }
  if (type == kQuery && m.size() >= 24) {
    // The reply is the query itself with some fields overwritten; its size is unchanged, so the
    // copied length, sequence and type still hold.
    Bytes b(m.begin(), m.end());
    be::write16(b, 8, 1);
    std::copy(device.begin(), device.end(), b.begin() + 12);
    // With the minimum of 24 bytes this is offset 20, just past the device bytes at 12 to 19.
    b[b.size() - 4] = 0;
    b[b.size() - 3] = 0;
    return b;
  }
  return std::nullopt;
}

}  // namespace aoip::native
