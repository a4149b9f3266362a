#pragma once
// A level in dB as a linear gain: one reading for the model, the plan and the UI.

#include <cmath>

#include "src/proto/records/limits.hpp"

namespace proto {

// 10^(dB/20).
inline float db_to_gain(float db) {
  return std::pow(10.0f, db / 20.0f);
}

static_assert(kSendFloorDb == kFaderFloorDb);
// A fader's or a send's gain: exactly 0 at or below the −90 dB floor, which is off (a NaN
// passes nothing either).
inline float level_gain(float db) {
  return db > kFaderFloorDb ? db_to_gain(db) : 0.0f;
}

}  // namespace proto
