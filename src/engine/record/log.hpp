#pragma once
// Where the recorder's lines go: the engine's log target once the role registered it, else
// the default logger (tests swap that one in and out, so it is looked up every time).

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

namespace engine::record {

inline spdlog::logger& log() {
  if (auto target = spdlog::get("corvalune::engine")) return *target;
  return *spdlog::default_logger_raw();
}

}  // namespace engine::record
