#pragma once
// The engine's log target. Lines carry structured fields as name=value after the message.

#include <exception>
#include <string>

#include <spdlog/logger.h>

namespace engine {

spdlog::logger& log();

// The text of a caught fault, for its log line.
std::string what_of(std::exception_ptr e);

}  // namespace engine
