#pragma once
// What the follower opener decides for a link around the link end itself: the link period and
// the handle's ring capacities.

#include <cstdint>

#include "src/proto/records/devices/link.hpp"

namespace engine::secondary {

// 256 for Auto or a leeway of 20 ms or more; else the largest power of two not above the
// leeway, within 8 … 32.
std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept;

struct HandleSize {
  std::uint64_t in_channels = 1;
  std::uint64_t in_frames = 0;
  std::uint64_t out_channels = 0;  // 0: no output ring
  std::uint64_t out_frames = 0;
};
HandleSize handle_size(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept;

// The Auto leeway's bounds at a clock rate: 100 ms … 500 ms of frames.
std::uint32_t auto_low(std::uint32_t clock_rate) noexcept;
std::uint32_t auto_high(std::uint32_t clock_rate) noexcept;

}  // namespace engine::secondary
