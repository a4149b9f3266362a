#include "src/engine/audio/log.hpp"

#include <spdlog/spdlog.h>

namespace engine::audio {

spdlog::logger& audio_log() {
  // Looked up per call: tests swap the default logger.
  const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}

}  // namespace engine::audio
