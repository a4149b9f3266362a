#pragma once
// Shortest round-trip spelling of floats in both notations, and parsing in each width.

#include <string>
#include <string_view>

namespace serde::number {

// The text notation: plain decimals, never an exponent; ".0" on integral values;
// inf, -inf, NaN, -NaN.
void append_text(std::string& out, float v);
void append_text(std::string& out, double v);

// JSON: shortest round-trip, plain for magnitudes from 1e-6 (f32) or 1e-5 (f64) up to
// 1e13 (f32) or 1e16 (f64), with an exponent beyond; a non-finite value is null.
void append_json(std::string& out, float v);
void append_json(std::string& out, double v);

// Parses a decimal real (digits, optional fraction and exponent) in the given width;
// magnitudes below the smallest subnormal read as a signed zero. False when the value
// overflows the width or the text is not a whole number.
bool parse_real(std::string_view text, float& v);
bool parse_real(std::string_view text, double& v);

}  // namespace serde::number
