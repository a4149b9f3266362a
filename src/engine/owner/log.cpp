#include "src/engine/owner/log.hpp"

#include <spdlog/spdlog.h>

namespace engine {

spdlog::logger& log() {
  // The role's set-up registers the target before the engine starts; without it (tests)
  // lines go to the default logger.
  static const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace engine
