/*
 * Brings a limiter's numbers into range on a copy, leaving the original untouched.
 */
#include "src/proto/records/strip/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace proto {

namespace {
float clamp_or(float v, float lo, float hi, float otherwise) {
  // The finite test comes first because std::clamp would pass a NaN through: each comparison with
  // it is false.
  return std::isfinite(v) ? std::clamp(v, lo, hi) : otherwise;
}
}  // namespace

Limiter Limiter::capped() const {
  Limiter l = *this;
  l.ceiling_db = clamp_or(ceiling_db, -40.0f, -0.1f, -1.0f);
  l.look_ms = clamp_or(look_ms, 0.0f, 10.0f, 0.0f);
  l.release_ms = clamp_or(release_ms, 10.0f, 2000.0f, 100.0f);
  return l;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Limiter)
