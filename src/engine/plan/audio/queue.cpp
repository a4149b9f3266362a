#include "src/engine/plan/audio/queue.hpp"

#include <spdlog/spdlog.h>

namespace engine::plan::detail {

void warn_plan_dropped() {
  // The engine role registers its log target before any stream exists; without it (tests)
  // the line goes to the default logger.
  const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  spdlog::logger& log = target ? *target : *spdlog::default_logger_raw();
  log.warn("plan queue full: a plan was dropped, its fades may step");
}

}  // namespace engine::plan::detail
