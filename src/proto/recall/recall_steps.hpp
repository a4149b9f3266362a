#pragma once
// Steps shared by the scene recall and the session switch (not part of the public model).

#include <optional>
#include <string>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/match_strips.hpp"

namespace proto::recall_steps {

// The name a notice gives strip `id` of `state`: its name, or "a strip".
std::string name_in(const MixerState& state, StripId id);

// The target with every strip it names passed through the matches; none when one does not
// map, with that strip in `unmapped`.
std::optional<Target> mapped_target(const Target& target, const Matches& matches,
                                    StripId* unmapped = nullptr);

// The console-wide parts of a recall that follow the strips (pan law to soft controls).
void console_parts(Load& load, const MixerState& scene, const ConsoleParts& parts,
                   const Matches& matches);

}  // namespace proto::recall_steps
