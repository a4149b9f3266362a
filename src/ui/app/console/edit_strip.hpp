#pragma once
// The strip-edit helper: applies a control's edit to a copy of one strip and sends the
// change, as SetLevels when only levels moved and as the whole strip otherwise. For 300 ms
// after sending a whole strip it builds further edits on what it sent, so quick edits of
// different fields do not undo each other before the engine's delta comes back.

#include <functional>
#include <unordered_map>

#include "src/proto/records/strip/strip.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::app::console {

using Edit = std::function<void(proto::Strip&)>;

// What the helper last sent of one strip with SetStrip.
struct Pending {
  proto::Strip strip;
  task::TimePoint at;           // the first send of the current burst
  bool groups_changed = false;  // its groups differed from the mirror's when sent
};

inline constexpr task::Duration kPendingWindow = std::chrono::milliseconds(300);

// Per UI thread; borrowed only inside `edit_strip`.
std::unordered_map<proto::StripId, Pending>& SENT();

// False without a mirror or without the strip; true when nothing was left to send; else
// what send_with answered (check flag set).
bool edit_strip(const connection::Engine& engine, proto::StripId id, const Edit& edit);

}  // namespace ui::app::console
