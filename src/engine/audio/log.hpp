#pragma once
// The streams' log target: the engine's when the role registered it, else the default logger
// (tests capture that one). Lines are "message key=value ...".

#include <spdlog/logger.h>

namespace engine::audio {

spdlog::logger& audio_log();

}  // namespace engine::audio
