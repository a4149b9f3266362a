#include "aoip/src/presence.hpp"

#include <algorithm>
#include <initializer_list>

#include "aoip/src/consts.hpp"
#include "src/serde/big_endian.hpp"

namespace aoip::presence {
namespace {

namespace be = serde::be;

void put(Bytes& m, std::size_t at, std::initializer_list<std::uint8_t> b) {
  std::copy(b.begin(), b.end(), m.begin() + at);
}
template <class R>
void put_range(Bytes& m, std::size_t at, const R& r) {
  std::copy(std::begin(r), std::end(r), m.begin() + at);
}
// ASCII zero-padded to its width, cut when longer.
void put_text(Bytes& m, std::size_t at, std::size_t width, const std::string& s) {
  std::copy_n(s.begin(), std::min(width, s.size()), m.begin() + at);
}

// The common 32 bytes of answers and notices.
Bytes header(std::size_t len, std::uint16_t seq, const DeviceId& device,
             const std::uint8_t (&cls)[2], std::uint16_t code) {
  Bytes m(len, 0);
  put(m, 0, {0xFF, 0xFF});
  be::write16(m, 2, static_cast<std::uint16_t>(len));
  be::write16(m, 4, seq);
  put_range(m, 8, device);
  put_range(m, 16, consts::presence_marker);
  put_range(m, 24, cls);
  be::write16(m, 26, code);
  return m;
}

Bytes heartbeat_header(std::size_t len, std::uint16_t seq, const DeviceId& device) {
  Bytes m(len, 0);
  put(m, 0, {0xFF, 0xFE});
  be::write16(m, 2, static_cast<std::uint16_t>(len));
  be::write16(m, 4, seq);
  put_range(m, 8, device);
  put_range(m, 16, consts::presence_marker);
  put_range(m, 24, consts::heartbeat_tail);
  return m;
}

std::array<std::uint8_t, 6> leader_mac(const Info& i) {
  const auto& l = i.leader;
  return {l[0], l[1], l[2], l[5], l[6], l[7]};
}

}  // namespace

DeviceId device_id(std::uint32_t address, std::uint32_t endpoint_id) {
  DeviceId d{};
  for (int k = 0; k < 4; ++k) {
    d[k] = static_cast<std::uint8_t>(address >> (24 - 8 * k));
    d[4 + k] = static_cast<std::uint8_t>(endpoint_id >> (24 - 8 * k));
  }
  return d;
}

std::string uuid(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::string identity_text(const DeviceId& id) {
  std::span<const std::uint8_t> d(id);
  return uuid(d.subspan(0, 4)) + "-" + uuid(d.subspan(4, 2)) + "-" + uuid(d.subspan(6, 2)) +
         "-0000-0000" + uuid(d.subspan(4, 4));
}

std::optional<std::uint16_t> query_code(std::span<const std::uint8_t> g, bool has_sockets) {
  if (g.size() < 4 || g[0] != 0xFF || g[1] != 0xFF) return std::nullopt;
  if (be::read16(g, 2) != g.size() || g.size() < 28) return std::nullopt;
  if (g[24] != consts::class_query[0] || g[25] != consts::class_query[1] || !has_sockets)
    return std::nullopt;
  return be::read16(g, 26);
}

std::optional<Bytes> answer(std::uint16_t query, std::uint16_t seq, const Info& i) {
  const bool locked = i.locked == 1;
  auto head = [&](std::size_t len, std::uint16_t code) {
    return header(len, seq, i.device, consts::class_answer, code);
  };
  switch (query) {
    case 0x0013: {
      auto m = head(96, 0x0011);
      m[33] = 0x01;
      put(m, 38, {0x03, 0xE8, 0x00, 0x01});
      put_range(m, 42, i.mac);
      be::write32(m, 48, i.address);
      be::write32(m, 52, i.netmask);
      put(m, 65, {0x18, 0x00, 0x30});
      return m;
    }
    case 0x0021: {
      auto m = head(224, 0x0020);
      m[33] = 0x03;
      m[35] = locked ? 0x03 : 0x01;
      m[39] = 0xFF;
      put_range(m, 44, i.mac);
      put_range(m, 52, leader_mac(i));
      put_range(m, 60, leader_mac(i));
      put(m, 69, {0x01, 0x00, 0x34, 0x00, 0x09});
      put(m, 76, {0x02, 0x34});
      m[87] = 0x06;
      m[105] = locked ? 0x00 : 0x04;
      put(m, 109, {0x60, 0x0C});
      put(m, 115, {0x0C, 0x00, 0x78, 0x00, 0x40, 0x00, 0x01});
      put(m, 125, {0x68, 0x10});
      put(m, 131, {0x01, 0x01, 0x02, 0x01});
      put(m, 139, {0x17, 0x00, 0x09, 0x00, 0x07, 0x00, 0x01, 0x00, 0x07});
      put(m, 149, {0xB8, 0x00, 0x10});
      put_range(m, 152, i.device);
      put_range(m, 160, i.leader);
      put_range(m, 168, i.leader);
      put(m, 183, {0x03, 0x00, 0x01, 0x00, 0x01});
      put(m, 192, {0x01, 0x01});
      m[209] = 0x41;
      m[212] = 0x01;
      return m;
    }
    case 0x0061: {
      auto m = head(280, 0x0060);
      put(m, 32, {0x04, 0x05, 0x00, 0x02});
      put_text(m, 44, 6, "Corval");
      put(m, 52, {0x18, 0x10, 0x12, 0x98});
      m[67] = 0x03;
      m[79] = 0x01;
      put_text(m, 88, 9, "Corvalune");
      m[219] = 0x1F;
      put(m, 222, {0x3C, 0x20});
      put_text(m, 240, 36, identity_text(i.device));
      return m;
    }
    case 0x0081: {
      auto m = head(52, 0x0080);
      put(m, 33, {0x18, 0x00, 0x01});
      put(m, 38, {0xBB, 0x80});
      m[45] = 0x02;
      put(m, 50, {0xBB, 0x80});
      return m;
    }
    case 0x0083: {
      auto m = head(52, 0x0082);
      m[33] = 0x18;
      m[35] = 0x01;
      m[39] = 0x18;
      m[45] = 0x02;
      m[51] = 0x18;
      return m;
    }
    case 0x0085: {
      auto m = head(76, 0x0084);
      m[33] = 0x30;
      m[35] = 0x01;
      m[45] = 0x02;
      m[51] = 0x01;
      return m;
    }
    case 0x00C1: {
      auto m = head(368, 0x00C0);
      put_text(m, 32, 8, i.manufacturer_code);
      put_text(m, 40, 8, i.model_code);
      put(m, 56, {0x04, 0x05, 0x00, 0x02});
      m[71] = 0x03;
      put_text(m, 76, 64, i.manufacturer_name);
      put_text(m, 204, 128, i.model_name);
      put(m, 332, {0x04, 0x05, 0x00, 0x02});
      put_text(m, 336, 32, i.version);
      return m;
    }
    case 0x1008:
      return head(48, 0x1009);
    default:
      return std::nullopt;
  }
}

Bytes notice(std::uint16_t code, std::uint16_t seq, const DeviceId& device,
             std::span<const std::uint8_t> payload) {
  // The length field is 16 bits; a payload that cannot be told is cut, not wrapped.
  const std::size_t n = std::min<std::size_t>(payload.size(), 0xFFFF - 34);
  auto m = header(n == 0 ? 32 : 34 + n, seq, device, consts::class_notice, code);
  if (n > 0) {
    be::write16(m, 32, static_cast<std::uint16_t>(n));
    std::copy_n(payload.begin(), n, m.begin() + 34);
  }
  return m;
}

Bytes flow_mask(std::span<const std::uint16_t> ids) {
  std::size_t len = 1;
  for (auto id : ids)
    if (id != 0) len = std::max<std::size_t>(len, (id - 1u) / 8 + 1);
  Bytes m(len, 0);
  for (auto id : ids)
    if (id != 0) m[(id - 1u) / 8] |= static_cast<std::uint8_t>(1u << ((id - 1u) % 8));
  return m;
}

std::array<Bytes, 3> heartbeat(const Heartbeat& h, const Info& i) {
  const std::uint32_t c = h.counter;
  const auto seq = [&](std::uint32_t k) { return static_cast<std::uint16_t>(3 * c + k); };
  const std::uint32_t m = std::clamp<std::uint32_t>(i.rx_channels / 2u, 2, 32);
  const std::uint32_t p = std::uint32_t{i.tx_channels} + i.rx_channels;

  auto one = heartbeat_header(84, seq(0), i.device);
  put(one, 32, {0x00, 0x34, 0x80, 0x01, 0x00, 0x04, 0x00, 0x28});
  be::write16(one, 40, h.locked ? c & 0xFFFF : 0);
  one[51] = 0xFF;
  be::write32(one, 52, h.locked ? 10 : 0);
  be::write32(one, 56, h.locked ? 1 : 0);
  be::write32(one, 64, h.locked ? 4 * c : 0);
  be::write32(one, 68, h.locked ? 4 : 2);

  auto two = heartbeat_header(68, seq(1), i.device);
  put(two, 32, {0x00, 0x24, 0x80, 0x00, 0x00, 0x04, 0x00, 0x04, 0x8A, 0x9B,
                0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10});
  be::write32(two, 52, h.tx_bytes_per_s);
  be::write32(two, 56, h.rx_bytes_per_s);

  auto three = heartbeat_header(100 + 8 * m + p, seq(2), i.device);
  be::write16(three, 32, 4 * m + 24);
  put(three, 34, {0x80, 0x03, 0x00, 0x04});
  be::write16(three, 38, 4 * m + 12);
  be::write16(three, 40, c & 0xFFFF);
  be::write16(three, 44, m);
  be::write16(three, 48, 0x0018);
  be::write16(three, 54, 0xBB80);
  be::write32(three, 56, h.latency_frames);
  be::write16(three, 56 + 4 * m, 4 * m + 20);
  put(three, 58 + 4 * m, {0x80, 0x04, 0x00, 0x04});
  be::write16(three, 62 + 4 * m, 4 * m + 8);
  be::write16(three, 64 + 4 * m, c & 0xFFFF);
  be::write16(three, 68 + 4 * m, m);
  put(three, 70 + 4 * m, {0x00, 0x00, 0x00, 0x14, 0x00, 0x00});
  be::write16(three, 76 + 8 * m, p + 24);
  put(three, 78 + 8 * m, {0x80, 0x02, 0x00, 0x04});
  be::write16(three, 82 + 8 * m, p + 12);
  be::write16(three, 88 + 8 * m, i.tx_channels);
  be::write16(three, 92 + 8 * m, i.rx_channels);
  put(three, 94 + 8 * m, {0x00, 0x00, 0x00, 0x18, 0x00, 0x00});
  for (std::uint32_t k = 0; k < p; ++k)
    three[100 + 8 * m + k] = k < h.flags.size() && h.flags[k] ? 0x19 : 0xFE;
  return {std::move(one), std::move(two), std::move(three)};
}

}  // namespace aoip::presence
