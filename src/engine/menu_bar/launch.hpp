#pragma once
// What the helper starts outside itself: web pages and the desktop application beside it.
// Its entry among the programs the desktop starts at login has one writer, the desktop UI's
// platform layer (src/ui/platform).

#include <filesystem>
#include <string>
#include <vector>

namespace engine::menu_bar {

// A text in double quotes with `"` and `\` escaped, as paths are written in log lines.
std::string quoted(const std::string& text);

// Logs and opens `url` with the desktop's opener on a thread of its own; failures are logged.
void open_url(const std::string& url);

// Starts the desktop application: the `corvalune` beside the running executable, detached.
void open_ui();

// The program that opens a URL or a path, and runs it to its end (the open thread's body).
void run_opener(const std::vector<std::string>& argv, const std::string& what);

}  // namespace engine::menu_bar
