#pragma once
// The one check of a take's or a folder of takes' path below `recordings`, for every path
// that comes from a client or from settings. Only the normal form it gives is used
// afterwards, so a path that passes can be joined to `recordings` without leaving it.

#include <string>
#include <string_view>

#include "src/serde/api.hpp"

namespace proto {

inline constexpr std::size_t kTakeNameChars = 96;
inline constexpr std::size_t kTakeDepth = 8;

// The path with each "/"-separated component as the file-name check gives it (trimmed of
// white space), or the refusal of the first component that check refuses ("a take's name is
// up to 96 characters, ...", "CON is a reserved name on Windows"), or "folders go up to 8
// deep". An empty component (an absolute path, "//") and ".." are refused with the first.
serde::Result<std::string> take_path(std::string_view path);

}  // namespace proto
