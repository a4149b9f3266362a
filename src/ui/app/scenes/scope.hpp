#pragma once
// What takes part in a recall between the console and a session file: the strips in the
// order they are shown, a scope carried between two states' strip ids, a file's stored and
// default scope, and how a fade time reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace ui::app::scenes {

// (in console order, 1-based position, strip): the console's order first, then the control
// strips at the last position.
using Listed = std::tuple<bool, std::uint64_t, const proto::Strip*>;
std::vector<Listed> listed(const proto::MixerState& state);

// The ids of the strips that can be matched: control strips and plain channels or buses.
std::vector<proto::StripId> channels(const std::vector<proto::Strip>& strips);

// `scope` from a's ids to b's (`to_a` false) or from b's to a's (true); entries without a
// match are dropped.
proto::SceneScope remap(const proto::SceneScope& scope, const std::vector<proto::Strip>& a,
                        const std::vector<proto::Strip>& b, bool to_a);

// The stored scope of the file at `path`, in b's ids; from a's own scope when a has that
// file open.
std::optional<proto::SceneScope> scope_of(const proto::MixerState& a, std::string_view path,
                                          const proto::MixerState& b);

// Every matched file strip whose strip here is not recall safe, with every part.
proto::SceneScope default_scope(const proto::MixerState& state,
                                const std::vector<proto::Strip>& file);

// "At once", "2 s", "1.5 s".
std::string fade_text(std::uint32_t ms);

// Some strip or some console-wide part is named.
bool names_anything(const proto::SceneScope& scope);

}  // namespace ui::app::scenes
