#pragma once
// What the helper starts outside itself: web pages, the desktop application beside it, and
// its own entry among the programs the desktop starts at login.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine::menu_bar {

// A text in double quotes with `"` and `\` escaped, as paths are written in log lines.
std::string quoted(const std::string& text);

// Logs and opens `url` with the desktop's opener on a thread of its own; failures are logged.
void open_url(const std::string& url);

// Starts the desktop application: the `corvalune` beside the running executable, detached.
void open_ui();

// The program that opens a URL or a path, and runs it to its end (the open thread's body).
void run_opener(const std::vector<std::string>& argv, const std::string& what);

// The login item: an autostart entry of the desktop (XDG) that starts `exe`, the helper.
// `config_home` is XDG_CONFIG_HOME, else ~/.config; nothing when neither is known.
std::optional<std::filesystem::path> login_item_path();
tl::expected<std::string, std::string> login_item_text(const std::filesystem::path& exe);
tl::expected<void, std::string> set_login_item(const std::filesystem::path& file,
                                               const std::filesystem::path& exe);
tl::expected<void, std::string> remove_login_item(const std::filesystem::path& file);

}  // namespace engine::menu_bar
