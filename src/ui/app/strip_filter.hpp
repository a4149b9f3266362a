#pragma once
// The channel-group filter the patching popups and the recorder's outputs picker share:
// a group's caption name, none for every group.

#include <optional>
#include <string>

#include "src/uikit/rx/signal.hpp"

namespace ui::input_page {

inline rx::Global<std::optional<std::string>> STRIP_FILTER{
    [] { return std::optional<std::string>(); }};

}  // namespace ui::input_page
