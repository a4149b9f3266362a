#pragma once
// The one fader law of the UI (dB ↔ travel position), the level text and the typed-level
// parser. Pure single-precision functions, called from renders and handlers alike.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/proto/records/limits.hpp"

namespace ui::fader {

// The model's floor (off) and ceiling, so the travel ends where a command clamps.
inline constexpr float OFF_DB = proto::kFaderFloorDb;
inline constexpr float TOP_DB = proto::kFaderCeilingDb;

// (position, dB) points, consecutive pairs, piecewise linear between neighbours.
inline constexpr float FADER_LAW[16] = {0.0f,  OFF_DB, 0.05f,  -60.0f, 0.15f, -40.0f,
                                        0.25f, -30.0f, 0.375f, -20.0f, 0.5f,  -10.0f,
                                        0.75f, 0.0f,   1.0f,   TOP_DB};

float db_to_pos(float db);
// The caller has clamped the position to 0 … 1.
float pos_to_db(float pos);
// "−∞" at or below −90, "0.0" for zero, else one decimal with an explicit sign (U+2212).
std::string fader_text(float db);
// A typed level, clamped to −90 … +10; a number without a sign is a cut. Nothing when the
// text is not a level.
std::optional<float> parse_db(std::string_view typed);

// A linear fader's (min, max).
using Range = std::pair<float, float>;
// A range the widgets can divide by: both ends finite and min below max. Any other range is
// a caller's fault that counts as no range (logged once by the widget that met it).
bool usable(const Range& r);

}  // namespace ui::fader
