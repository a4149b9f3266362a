#include "aoip/src/ptp.hpp"

#include <cstring>

#include "src/serde/big_endian.hpp"

namespace aoip::ptp {
namespace {

namespace be = serde::be;

std::uint8_t v1_domain(const std::uint8_t* name) {
  if (std::memcmp(name, "_DFLT", 5) == 0 && name[5] == 0) return 0;
  if (std::memcmp(name, "_ALT", 4) == 0 && name[4] >= '1' && name[4] <= '3' && name[5] == 0)
    return static_cast<std::uint8_t>(name[4] - '0');
  return 255;
}

std::optional<Msg> parse_v1(std::span<const std::uint8_t> d) {
  const std::size_t n = d.size();
  Msg m;
  m.version = 1;
  m.domain = v1_domain(d.data() + 4);
  const std::uint8_t control = d[32];
  m.kind = control <= 3 ? control : std::uint8_t{other};
  if (m.kind == follow_up && n < 44) return std::nullopt;
  m.clock = {d[22], d[23], d[24], 0xFF, 0xFE, d[25], d[26], d[27]};
  m.port = be::read16(d.data() + 28);
  m.seq = m.kind == follow_up ? be::read16(d.data() + 42) : be::read16(d.data() + 30);
  m.two_step = (d[35] & 0x08) != 0;
  std::size_t at = 0;
  if ((m.kind == sync || m.kind == delay_req) && n >= 48) at = 40;
  if (m.kind == follow_up && n >= 52) at = 44;
  if (at != 0) {
    const std::uint32_t s = be::read32(d.data() + at);
    const std::uint32_t ns = be::read32(d.data() + at + 4);
    if (ns < 1000000000u) {
      m.has_time = true;
      m.time = std::uint64_t{s} * 1000000000u + ns;
    }
  }
  if (m.kind == sync && n >= 84) m.log_interval = static_cast<std::int8_t>(d[83]);
  return m;
}

std::optional<Msg> parse_v2(std::span<const std::uint8_t> d) {
  Msg m;
  m.version = 2;
  switch (d[0] & 0x0F) {
    case 0:
      m.kind = sync;
      break;
    case 1:
      m.kind = delay_req;
      break;
    case 8:
      m.kind = follow_up;
      break;
    case 9:
      m.kind = delay_resp;
      break;
    case 11:
      m.kind = announce;
      break;
    default:
      m.kind = other;
  }
  m.domain = d[4];
  m.two_step = (d[6] & 0x02) != 0;
  const std::uint64_t corr = be::read64(d, 8);
  m.correction = static_cast<std::int64_t>(corr) >> 16;
  std::memcpy(m.clock.data(), d.data() + 20, 8);
  m.port = be::read16(d.data() + 28);
  m.seq = be::read16(d.data() + 30);
  m.log_interval = static_cast<std::int8_t>(d[33]);
  if (m.kind <= announce && d.size() >= 44) {
    std::uint64_t s = 0;
    for (int i = 34; i < 40; ++i) s = (s << 8) | d[i];
    const std::uint32_t ns = be::read32(d.data() + 40);
    // 48-bit seconds times 10^9 can pass 2^64: such a time is no time.
    std::uint64_t t = 0;
    if (!__builtin_mul_overflow(s, std::uint64_t{1000000000}, &t) &&
        !__builtin_add_overflow(t, std::uint64_t{ns}, &t)) {
      m.has_time = true;
      m.time = t;
    }
  }
  return m;
}

}  // namespace

std::optional<Msg> Msg::parse(std::span<const std::uint8_t> d) {
  if (d.size() >= 40 && d[0] == 0 && d[1] == 1) return parse_v1(d);
  if (d.size() >= 34 && (d[1] & 0x0F) == 2) return parse_v2(d);
  return std::nullopt;
}

std::uint64_t clock_number(const std::array<std::uint8_t, 8>& clock) {
  std::uint64_t v = 0;
  for (auto b : clock) v = (v << 8) | b;
  return v;
}

}  // namespace aoip::ptp
