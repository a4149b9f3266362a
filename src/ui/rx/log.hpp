#pragma once
// The one log hook of the UI framework. The framework has no logging back-end of its own
// (it also builds for the browser); the process installs a sink that forwards to its log.

#include <functional>
#include <string_view>

namespace ui::rx {

enum class Level : unsigned char { Debug, Info, Warn, Error };

using LogSink = std::function<void(Level, std::string_view)>;

// Replaces the sink; an empty sink restores the default, which writes to stderr.
void set_log_sink(LogSink sink);
void log(Level level, std::string_view text);

}  // namespace ui::rx
