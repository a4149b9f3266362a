/*
 * Turns a link's configured leeway and the clock rate into its period and ring capacities, using
 * integer arithmetic alone and no shared state.
 */
#include "src/engine/secondary/link_open.hpp"

#include <algorithm>

namespace engine::secondary {

std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept {
  if (c.auto_ || std::uint64_t{c.leeway} * 1000 >= std::uint64_t{clock_rate} * 20) return 256;
  // At 48 kHz a leeway of 20 frames doubles p up to 16; a leeway of 3 stops at 2, which the clamp
  // raises to 8.
  std::uint32_t p = 1;
  const std::uint32_t l = std::max<std::uint32_t>(c.leeway, 1);
  while (p <= l / 2) p *= 2;
  return std::clamp<std::uint32_t>(p, 8, 32);
}

std::uint32_t auto_low(std::uint32_t r) noexcept {
  return static_cast<std::uint32_t>(std::uint64_t{r} * 100 / 1000);
}
std::uint32_t auto_high(std::uint32_t r) noexcept {
  return static_cast<std::uint32_t>(std::uint64_t{r} * 500 / 1000);
}

HandleSize handle_size(const proto::LinkConfig& c, std::uint32_t r) noexcept {
  const std::uint64_t base = std::uint64_t{r} * 150 / 1000;
  const std::uint64_t extra = c.auto_ ? auto_high(r) : c.leeway;
  HandleSize h;
  h.in_channels = std::max<std::uint64_t>(static_cast<std::uint8_t>(c.ins), 1);
  // At 48 kHz Auto asks for 7200 + 24000 + 1024 = 32224 frames. At 44.1 kHz the base is 6615, so
  // the 7168 floor decides the output ring.
  h.in_frames = std::max<std::uint64_t>(base + extra, 7168) + 1024;
  h.out_channels = static_cast<std::uint8_t>(c.outs);
  h.out_frames = h.out_channels ? std::max<std::uint64_t>(base, 7168) + 1024 : 0;
  return h;
}

}  // namespace engine::secondary
