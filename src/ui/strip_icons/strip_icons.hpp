#pragma once
// The strip icon catalogue: 175 icons in 12 categories, the lookup of a stored id and the
// suggestions for a strip name. Constant data; the ids never change meaning.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared-ui/src/assets.hpp"

namespace ui::strip_icons {

struct Icon {
  const char* name = "";
  shared_ui::Asset asset;
  std::uint8_t id = 0;
};

struct Category {
  const char* name = "";
  std::span<const Icon> icons;
};

struct ExtraWords {
  std::uint8_t id = 0;
  const char* words = "";  // lower case, single spaces
};

inline constexpr std::size_t ICON_COUNT = 175;
extern const std::array<Category, 12> CATEGORIES;
extern const std::array<ExtraWords, 132> EXTRA_WORDS;
inline constexpr std::array<std::string_view, 9> STOP_WORDS = {
    "ch", "in", "top", "btm", "out", "left", "right", "bottom", "channel"};

// The category index and the icon of a stored id; none from 175 on.
std::optional<std::pair<std::size_t, const Icon*>> find(std::uint8_t id);
// A text's match words, in order.
std::vector<std::string> name_words(std::string_view text);
// At most 12 icons for a strip name, best first; equal scores keep catalogue order.
std::vector<const Icon*> suggest(std::string_view name);
// The score of one icon for a strip name (0: no match).
int score(const Icon& icon, std::string_view name);

}  // namespace ui::strip_icons
