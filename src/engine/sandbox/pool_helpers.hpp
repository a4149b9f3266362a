#pragma once
// Small helpers the pool's files share. Only the pool's own files include this.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "src/engine/sandbox/pool.hpp"

namespace engine::sandbox::pooled {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

inline std::uint32_t cap(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, kU32Max));
}

inline bool has_inserts(const proto::Strip& s) {
  return std::any_of(s.inserts.begin(), s.inserts.end(),
                     [](const auto& i) { return i.has_value(); });
}

inline const proto::Strip* strip_of(const std::vector<proto::Strip>& strips, proto::StripId id) {
  return proto::find_strip(std::span<const proto::Strip>(strips), id);
}

inline std::uint8_t width_of(const proto::Strip& s) {
  return s.width == proto::Width::Stereo ? 2 : 1;
}

// Age of `t` at `now`; an instant in the future is age 0.
inline Instant::duration age(Instant now, Instant t) {
  return now > t ? now - t : Instant::duration{0};
}
inline std::int64_t whole_seconds(Instant now, Instant t) {
  return std::chrono::floor<std::chrono::seconds>(age(now, t)).count();
}

}  // namespace engine::sandbox::pooled
