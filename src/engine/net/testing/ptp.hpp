#pragma once
// For the pacer's tests on a manual clock: PTP fed by hand, as the one-step Syncs of a
// grandmaster.

#include <cstdint>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/net/pacer.hpp"

namespace engine::net::test {

// A one-step PTPv2 Sync carrying master time `t`.
inline std::vector<std::uint8_t> sync(std::uint16_t seq, std::uint64_t t) {
  std::vector<std::uint8_t> m(44, 0);
  m[1] = 2;
  m[20] = 0x02, m[23] = 0xFF, m[24] = 0xFE, m[27] = 1;
  m[29] = 1;
  m[30] = static_cast<std::uint8_t>(seq >> 8), m[31] = static_cast<std::uint8_t>(seq);
  m[33] = 0xFD;
  const std::uint64_t s = t / 1'000'000'000, ns = t % 1'000'000'000;
  for (int i = 0; i < 6; ++i) m[34 + i] = static_cast<std::uint8_t>(s >> (40 - 8 * i));
  for (int i = 0; i < 4; ++i) m[40 + i] = static_cast<std::uint8_t>(ns >> (24 - 8 * i));
  return m;
}

// Eight exact Syncs 125 ms apart from now, master time = local + 7000 s, and the clock moved
// past them: the pacer's grid can lock on the line.
inline void lock_ptp(Pacer& p, rt::ManualClock& clock) {
  constexpr std::uint64_t kOffset = 7'000'000'000'000;
  for (std::uint16_t i = 0; i < 8; ++i) {
    const std::uint64_t at = clock.now_ns() + i * 125'000'000ull;
    p.receive_ptp(sync(i, at + kOffset), at);
  }
  clock.advance(8 * 125'000'000ull);
}

}  // namespace engine::net::test
