#pragma once
// Floating to_chars / from_chars with the standard's exact results in both builds. Natively
// they are the standard library's; the browser build's library has none for floating types,
// so there they come from Dragonbox (writing, via fmt) and fast_float (reading). Both back-ends
// are built natively, where a test holds them byte-equal.
//
// Only the decimal formats (general, fixed, scientific) are offered: nothing here reads or
// writes hexadecimal floats.

#include <charconv>

namespace cv::port {

// Shortest round-trip spelling (the plain form picks fixed or scientific, whichever is shorter).
std::to_chars_result to_chars(char* first, char* last, float v);
std::to_chars_result to_chars(char* first, char* last, double v);
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt);
// A given number of digits (after the point for fixed and scientific, significant for general).
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt, int precision);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt, int precision);

std::from_chars_result from_chars(const char* first, const char* last, float& v,
                                  std::chars_format fmt = std::chars_format::general);
std::from_chars_result from_chars(const char* first, const char* last, double& v,
                                  std::chars_format fmt = std::chars_format::general);

// The two back-ends by name, for the test that compares them.
namespace standard {
std::to_chars_result to_chars(char* first, char* last, double v);
std::to_chars_result to_chars(char* first, char* last, float v);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt);
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt, int precision);
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt, int precision);
std::from_chars_result from_chars(const char* first, const char* last, double& v, std::chars_format fmt);
std::from_chars_result from_chars(const char* first, const char* last, float& v, std::chars_format fmt);
}  // namespace standard
namespace portable {
std::to_chars_result to_chars(char* first, char* last, double v);
std::to_chars_result to_chars(char* first, char* last, float v);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt);
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt);
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt, int precision);
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt, int precision);
std::from_chars_result from_chars(const char* first, const char* last, double& v, std::chars_format fmt);
std::from_chars_result from_chars(const char* first, const char* last, float& v, std::chars_format fmt);
}  // namespace portable

}  // namespace cv::port
