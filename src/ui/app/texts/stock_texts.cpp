#include "src/ui/app/texts/stock_texts.hpp"

#include <cmath>
#include <string_view>

#include "src/ui/app/texts/mix_text.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::texts {

using text::fixed;

std::string db_text(double v) {
  if (v > 0) return "+" + fixed(v, 1) + " dB";
  if (v < 0) return "\u2212" + fixed(-v, 1) + " dB";
  return "0.0 dB";
}

std::string hz_text(double v) {
  if (v >= 1000) return fixed(v / 1000, 2) + " kHz";
  return fixed(v, 0) + " Hz";
}

std::string ms_text(double v) {
  if (v < 1) return fixed(v, 2) + " ms";
  if (v < 10) return fixed(v, 1) + " ms";
  return fixed(v, 0) + " ms";
}

std::string ratio_text(double v) {
  if (v >= 100) return "\u221e : 1";
  return fixed(v, 1) + " : 1";
}

std::string hz_short(double v) {
  if (!(v >= 1000)) return fixed(v, 0);
  std::string s = fixed(v / 1000, 1);
  while (s.size() >= 2 && std::string_view(s).substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
  return s + "k";
}

std::string cut_text(const std::optional<double>& hz) {
  return hz ? hz_text(*hz) : std::string("Off");
}

namespace param_dial {
std::string percent(double x) {
  return fixed(x, 0) + " %";
}
std::string percent_of_fraction(double x) {
  return fixed(x * 100, 0) + " %";
}
std::string mix(double x) {
  return texts::mix_text(static_cast<float>(x));
}
std::string ratio(double x) {
  return "1 : " + fixed(x, 1);
}
std::string decibels(double x) {
  return fixed(x, 1) + " dB";
}
std::string plain(double x) {
  return fixed(x, 2);
}
}  // namespace param_dial

}  // namespace ui::app::texts
