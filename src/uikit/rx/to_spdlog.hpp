#pragma once
// The desktop's sink for the framework's log: each line into the process's spdlog log at its
// level. Native only; the framework's own library has no spdlog (it also builds for the browser).

#include <string_view>

#include <spdlog/spdlog.h>

#include "src/uikit/rx/log.hpp"

namespace ui::rx {

inline void to_spdlog(Level level, std::string_view text) {
  static constexpr spdlog::level::level_enum levels[] = {spdlog::level::debug, spdlog::level::info,
                                                         spdlog::level::warn, spdlog::level::err};
  spdlog::log(levels[static_cast<int>(level)], "{}", text);
}

}  // namespace ui::rx
