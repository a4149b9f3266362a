#pragma once
// The sandbox pool's log target: the engine's when the role registered it, else the default
// logger (tests capture that one).

#include <spdlog/logger.h>

namespace engine::sandbox {

spdlog::logger& sandbox_log();

}  // namespace engine::sandbox
