#pragma once
// Texts the templates and outputs pages show: what an output-route change does, and the
// active processing of a strip. Both are pure reads of the mirrored state.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace ui::app::texts {

// Up to five headed blocks of strip names ("from → to" with `with_sources`, else the
// destination alone) and the closing remark; none when no pair yields a line.
std::optional<std::string> routes_text(
    const proto::MixerState& state,
    const std::vector<std::pair<proto::StripId, proto::StripId>>& adds,
    const std::vector<std::pair<proto::ConnId, proto::StripId>>& moves, bool with_sources);

// The strip's active stages and plug-in labels in its processing order.
std::vector<std::string> processing(const proto::Strip& strip);

}  // namespace ui::app::texts
