#pragma once
// What the session desk's files share. Only they include this.

#include <chrono>

#include "src/proto/records/sessions/template.hpp"

namespace engine::desk {

inline constexpr auto kSettle = std::chrono::milliseconds(500);

// A template as the state keeps it: the plug-in settings stay with the pool.
inline proto::Template without_states(proto::Template t) {
  t.file.states.clear();
  for (auto& send : t.file.send_strips) send.states.clear();
  return t;
}

}  // namespace engine::desk
