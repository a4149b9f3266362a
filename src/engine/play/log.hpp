#pragma once
// Where the take player's lines go: the engine's log target once the role registered it, else
// the default logger (tests swap that one in and out, so it is looked up every time).

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

namespace engine::play {

inline spdlog::logger& log() {
  if (auto target = spdlog::get("corvalune::engine")) return *target;
  return *spdlog::default_logger_raw();
}

}  // namespace engine::play
