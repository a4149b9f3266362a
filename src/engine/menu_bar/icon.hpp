#pragma once
// The status-bar icon: a 36 by 36 RGBA PNG kept in the program. Status-bar hosts load icons
// by name from a folder, so it is written to a private folder of this user first.

#include <filesystem>
#include <optional>
#include <span>

namespace engine::menu_bar {

inline constexpr const char* kIconName = "corvalune-engine";

std::span<const unsigned char> icon_png();

// The folder that holds "corvalune-engine.png"; nothing when it cannot be written.
std::optional<std::filesystem::path> icon_folder();

}  // namespace engine::menu_bar
