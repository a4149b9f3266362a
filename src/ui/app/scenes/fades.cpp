/*
 * Offers a fixed ascending list of fade times and slots the current one in if it is missing, so a
 * picker can always show it: 1500 lands between 1000 and 2000, and 2000 adds nothing.
 */
#include "src/ui/app/scenes/fades.hpp"

#include <algorithm>

namespace ui::app::scenes {

std::vector<std::uint32_t> fades_with(std::optional<std::uint32_t> current) {
  std::vector<std::uint32_t> out{0, 500, 1000, 2000, 3000, 5000, 10000, 20000, 30000};
  if (current && std::find(out.begin(), out.end(), *current) == out.end())
    out.insert(std::upper_bound(out.begin(), out.end(), *current), *current);
  return out;
}

}  // namespace ui::app::scenes
