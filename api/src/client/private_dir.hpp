#pragma once
// Per-user temporary folders. A fixed name in the shared temporary folder could be made
// first by another user (or be a link placed there); these folders are checked to be the
// user's own, mode 0700, before anything goes into them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace api::client {

// $XDG_RUNTIME_DIR/<name> when that runtime folder is set and absolute, else
// $TMPDIR (or /tmp)/<name>-<uid>. Nothing when the folder cannot be made or is not a folder
// of this user (a link in its place included).
std::optional<std::filesystem::path> private_temp_dir(std::string_view name);

// A new folder in `parent` named `prefix` followed by 16 random hexadecimal digits, mode
// 0700; never one that existed before.
std::optional<std::filesystem::path> unique_private_dir(const std::filesystem::path& parent,
                                                        std::string_view prefix);

// True when `dir` is a folder (not a link) owned by this user; tightens its mode to 0700.
bool own_private_dir(const std::filesystem::path& dir);

}  // namespace api::client
