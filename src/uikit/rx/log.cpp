/*
 * Hands each log line to the installed sink, or, while that is empty, writes it with its level to
 * stderr or the browser's console.
 */
#include "src/uikit/rx/log.hpp"

#include <cstdio>
#include <string>

#if defined(__EMSCRIPTEN__)
#include <emscripten/console.h>
#endif

namespace ui::rx {
namespace {
// Built on first use, so it is ready even for a call made during static initialisation.
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void set_log_sink(LogSink s) {
  sink() = std::move(s);
}

void log(Level level, std::string_view text) {
  if (auto& s = sink()) {
    s(level, text);
    return;
  }
  // Indexed by the level's number, so the order must match the enum.
  static constexpr const char* names[] = {"debug", "info", "warn", "error"};
#if defined(__EMSCRIPTEN__)
  // The page's console, at the line's level.
  const std::string line =
      std::string("ui ") + names[static_cast<int>(level)] + ": " + std::string(text);
  if (level == Level::Error)
    emscripten_console_error(line.c_str());
  else if (level == Level::Warn)
    emscripten_console_warn(line.c_str());
  else
    emscripten_console_log(line.c_str());
#else
  // The text need not end in a null, so its length is passed along.
  std::fprintf(stderr, "ui %s: %.*s\n", names[static_cast<int>(level)],
               static_cast<int>(text.size()), text.data());
#endif
}

}  // namespace ui::rx
