#pragma once
// The engine's log target. Lines carry structured fields as name=value after the message.

#include <spdlog/logger.h>

namespace engine {

spdlog::logger& log();

}  // namespace engine
