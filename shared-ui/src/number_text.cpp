#include "shared-ui/src/number_text.hpp"

#include <charconv>

#include "src/port/number.hpp"
#include "src/serde/serde.hpp"

namespace shared_ui {

namespace {
template <class T>
std::string fixed(T v) {
  char buf[400];
  auto r = cv::port::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s == "-0") s = "0";
  return s;
}
}  // namespace

std::string shortest(double v) {
  return fixed(v);
}
std::string shortest(float v) {
  return fixed(v);
}

std::string js_string(const std::string& s) {
  return serde::to_json(s);
}

}  // namespace shared_ui
