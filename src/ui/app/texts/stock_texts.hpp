#pragma once
// The value texts of the stock pages' knobs, labels and dials. Each test looks at the value
// itself, before rounding, so a value just under a boundary can print as the boundary.

#include <optional>
#include <string>

namespace ui::app::texts {

// "+3.5 dB", "−12.0 dB" (U+2212), "0.0 dB" for zero of either sign and not a number.
std::string db_text(double v);
// "120 Hz" below 1000 Hz (also not a number), "12.50 kHz" from there.
std::string hz_text(double v);
// "0.50 ms" below 1, "1.0 ms" below 10, "100 ms" from there (also not a number).
std::string ms_text(double v);
// "2.0 : 1"; "∞ : 1" from 100.
std::string ratio_text(double v);
// "120" below 1000 (also not a number), else kHz with one decimal, trailing ".0" cut, "k".
std::string hz_short(double v);
// A cut frequency: "Off" when absent, else `hz_text`.
std::string cut_text(const std::optional<double>& hz);

// The value texts of the stock parameter dials.
namespace param_dial {
std::string percent(double x);              // "50 %"
std::string percent_of_fraction(double x);  // 0.5 → "50 %"
std::string mix(double x);                  // the mix text, in single precision
std::string ratio(double x);                // "1 : 4.0"
std::string decibels(double x);             // "-3.0 dB", the ASCII minus kept
std::string plain(double x);                // "0.70"
}  // namespace param_dial

}  // namespace ui::app::texts
