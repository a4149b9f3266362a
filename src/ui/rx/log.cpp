/*
 * Sends log lines to one process-wide sink, a function-local static built on first use.
 */
#include "src/ui/rx/log.hpp"

#include <cstdio>

namespace ui::rx {
namespace {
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
  static constexpr const char* names[] = {"debug", "info", "warn", "error"};
  // A string_view need not end in a null, so its length bounds the print.
  std::fprintf(stderr, "ui %s: %.*s\n", names[static_cast<int>(level)],
               static_cast<int>(text.size()), text.data());
}

}  // namespace ui::rx
