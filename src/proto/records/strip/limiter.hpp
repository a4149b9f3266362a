#pragma once
// The brickwall output limiter: the console's main one and one per delay group.

#include <cstdint>

#include "src/serde/serde.hpp"

namespace proto {

// Which outputs are limited together.
enum class LimiterLink : std::uint8_t { Mono, Pairs };
CV_ENUM(LimiterLink, Mono, Pairs)

struct Limiter {
  bool on = false;
  float ceiling_db = -1.0f;
  float look_ms = 0.0f;
  float release_ms = 100.0f;
  LimiterLink link = LimiterLink::Mono;
  bool operator==(const Limiter&) const = default;

  // Every value clamped into its range; a NaN or infinity takes the default instead of the
  // nearer bound. `on` and `link` are kept.
  Limiter capped() const;
};
CV_RECORD(Limiter, on, ceiling_db, look_ms, release_ms, link)
CV_DEFAULTS(Limiter)

}  // namespace proto

CV_SERDE_EXTERN(proto::Limiter)
