#pragma once
// Numbers for styles and attributes: the shortest decimal that reads back as the same value,
// never with an exponent, without ".0" when whole (8, 160, 133.5).

#include <string>

namespace shared_ui {

std::string shortest(double v);
std::string shortest(float v);
// A text as a JavaScript string literal (JSON), for values put into page scripts.
std::string js_string(const std::string& s);

}  // namespace shared_ui
