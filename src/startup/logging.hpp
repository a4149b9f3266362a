#pragma once
// Each role's log: daily files in the configuration folder's `logs`, every line also on
// standard error, and a hook that logs a fault that ends the process.

#include <memory>
#include <optional>
#include <string_view>

namespace startup {

class LogWriter;

// While it lives, lines are queued to the file and standard-error writers; releasing it
// writes out what is queued and stops the file writer (lines then go to standard error
// only, directly).
class LogGuard {
 public:
  LogGuard(std::shared_ptr<LogWriter> file, std::shared_ptr<LogWriter> err);
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  void release();
  std::shared_ptr<LogWriter> file_;
  std::shared_ptr<LogWriter> err_;
};

// Installs the process-wide log for the role's prefix (for example corvalune-engine).
// Without a configuration folder, a logs folder, an openable file or a thread for its writer,
// logs to standard error only and says so; the result is then empty. Without a thread for the
// standard-error writer, the copy there is written directly.
std::optional<LogGuard> init_logging(std::string_view prefix);

// Installs the terminate handler that logs the fault (the exception's text) before the
// handler that was there.
void log_panics();

// The desktop UI keeps its guard here so that flush_logs can write the log out before the
// UI quits or restarts.
void keep_ui_log_guard(std::optional<LogGuard> guard);
void flush_logs();

// The line layout: UTC RFC 3339 time with microseconds, level in five characters, target.
inline constexpr std::string_view kLogPattern = "%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v";

}  // namespace startup
