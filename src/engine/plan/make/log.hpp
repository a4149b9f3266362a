#pragma once
// The plan's log target: the engine's when the role registered it, else the default logger
// (tests capture that one).

#include <spdlog/logger.h>

namespace engine::plan {

spdlog::logger& plan_log();

}  // namespace engine::plan
