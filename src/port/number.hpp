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

// Shortest round-trip spelling (the plain form picks fixed or scientific, whichever is
// shorter); with a precision, that many digits (after the point for fixed and scientific,
// significant for general). Reading defaults to the general form.
#include "src/port/number_api.inc"

// The two back-ends by name, for the test that compares them.
namespace standard {
#include "src/port/number_api.inc"
}  // namespace standard
namespace portable {
#include "src/port/number_api.inc"
}  // namespace portable

}  // namespace cv::port
