/*
 * The registry is asked once, on the first call; the default logger is looked up afresh each time.
 */
#include "src/engine/sandbox/log.hpp"

#include <spdlog/spdlog.h>

namespace engine::sandbox {

spdlog::logger& sandbox_log() {
  static const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}

}  // namespace engine::sandbox
