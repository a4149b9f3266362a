#pragma once
// The supervisor's log target: the engine's, or the default logger when the role has not
// set one up (tests).

#include <chrono>
#include <string>

#include <spdlog/spdlog.h>

namespace engine::supervisor_log {

inline spdlog::logger& target() {
  if (auto l = spdlog::get("corvalune::engine")) return *l;
  return *spdlog::default_logger_raw();
}

// A duration as log lines write it: "4s", or "250ms" when not whole seconds.
inline std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace engine::supervisor_log
