#pragma once
// The fade times the scene-fade pickers offer.

#include <cstdint>
#include <optional>
#include <vector>

namespace ui::app::scenes {

// 0, 0.5, 1, 2, 3, 5, 10, 20 and 30 s in milliseconds, ascending, with `current` put in its
// place when it is none of them.
std::vector<std::uint32_t> fades_with(std::optional<std::uint32_t> current);

}  // namespace ui::app::scenes
