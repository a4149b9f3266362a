#pragma once
// The channel-group filter the patching popups and the recorder's outputs picker share, one per
// window (the root provides it).

#include <optional>
#include <string>

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

struct StripFilter {
  // A group's caption name; none for every group.
  rx::Signal<std::optional<std::string>> group{std::optional<std::string>()};
};

}  // namespace ui::app::stores
