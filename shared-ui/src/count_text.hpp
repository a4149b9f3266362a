#pragma once
// A count with its noun in the number it takes: "1 channel", "0 channels", "2 strips".

#include <cstdint>
#include <string>
#include <string_view>

namespace shared_ui {

// `many` defaults to `one` with an "s".
std::string count_text(std::uint64_t n, std::string_view one, std::string_view many = {});

}  // namespace shared_ui
