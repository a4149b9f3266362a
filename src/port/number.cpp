/*
 * Floating-point numbers are written and read here through one set of functions, whichever build
 * is compiled. Each public overload passes its arguments unchanged to the same-named function in
 * the namespace that the alias backend stands for, and returns that result as it is. Native builds
 * point the alias at thin wrappers over the standard library, and Emscripten builds point it at
 * the portable code. Nothing is kept between calls.
 */
#include "src/port/number.hpp"

// The standard library's own where it has floating conversions (native builds).
#if !defined(__EMSCRIPTEN__)
namespace cv::port::standard {
// The std:: qualifier is needed: a plain to_chars would find this namespace's own overload and
// call itself without end.
std::to_chars_result to_chars(char* first, char* last, double v) {
  return std::to_chars(first, last, v);
}
std::to_chars_result to_chars(char* first, char* last, float v) {
  return std::to_chars(first, last, v);
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt) {
  return std::to_chars(first, last, v, fmt);
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt) {
  return std::to_chars(first, last, v, fmt);
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt,
                              int precision) {
  return std::to_chars(first, last, v, fmt, precision);
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt,
                              int precision) {
  return std::to_chars(first, last, v, fmt, precision);
}
std::from_chars_result from_chars(const char* first, const char* last, double& v,
                                  std::chars_format fmt) {
  return std::from_chars(first, last, v, fmt);
}
std::from_chars_result from_chars(const char* first, const char* last, float& v,
                                  std::chars_format fmt) {
  return std::from_chars(first, last, v, fmt);
}
}  // namespace cv::port::standard
namespace cv::port {
namespace backend = standard;
}
#else
namespace cv::port {
namespace backend = portable;
}
#endif

namespace cv::port {
// float has its own overload because the shortest spelling depends on the type: 0.1f writes as
// 0.1, but widened to double it would write as 0.10000000149011612.
std::to_chars_result to_chars(char* first, char* last, float v) {
  return backend::to_chars(first, last, v);
}
std::to_chars_result to_chars(char* first, char* last, double v) {
  return backend::to_chars(first, last, v);
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt) {
  return backend::to_chars(first, last, v, fmt);
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt) {
  return backend::to_chars(first, last, v, fmt);
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt,
                              int precision) {
  return backend::to_chars(first, last, v, fmt, precision);
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt,
                              int precision) {
  return backend::to_chars(first, last, v, fmt, precision);
}
// v is assigned only when reading succeeds. On an error it keeps the caller's value, so ec must be
// checked before v is used.
std::from_chars_result from_chars(const char* first, const char* last, float& v,
                                  std::chars_format fmt) {
  return backend::from_chars(first, last, v, fmt);
}
std::from_chars_result from_chars(const char* first, const char* last, double& v,
                                  std::chars_format fmt) {
  return backend::from_chars(first, last, v, fmt);
}
}  // namespace cv::port
