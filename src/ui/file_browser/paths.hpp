#pragma once
// Paths of a browser's list: names joined by "/" below the list's top folder (the empty path).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::file_browser {

// The text before the last "/", or the empty path.
std::string_view parent_of(std::string_view path);
// The text after the last "/", or the whole path.
std::string_view name_of(std::string_view path);
// `folder`/`name`, or `name` alone at the top.
std::string joined(std::string_view folder, std::string_view name);
// (name, path) of each non-empty part of the folder.
std::vector<std::pair<std::string, std::string>> crumbs(std::string_view folder);
// The path's normal form, or the path as typed when that is refused.
std::string normal_path(std::string_view path);
// Both paths name one file: their normal forms compare byte for byte (names keep their case,
// as the file system and the engine's disk worker do).
bool same_path(std::string_view a, std::string_view b);

}  // namespace ui::file_browser
