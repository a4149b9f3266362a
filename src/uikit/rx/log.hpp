#pragma once
// The one log hook of the UI framework. The framework has no logging back-end of its own
// (it also builds for the browser); the desktop installs a sink that forwards to its log
// (to_spdlog.hpp), the browser keeps the default, its console.

#include <functional>
#include <string_view>

namespace ui::rx {

enum class Level : unsigned char { Debug, Info, Warn, Error };

using LogSink = std::function<void(Level, std::string_view)>;

// Replaces the sink; an empty sink restores the default, which writes to stderr natively and
// to the console at the line's level in the browser.
void set_log_sink(LogSink sink);
void log(Level level, std::string_view text);

}  // namespace ui::rx
