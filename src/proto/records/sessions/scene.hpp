#pragma once
// What a scene recall or partial save covers: strips with their parts, and console-wide parts.

#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct ConsoleParts {
  bool pan_law = false;
  bool air = false;
  bool limiters = false;
  bool solo_buses = false;
  bool delay_groups = false;
  bool automix = false;
  bool input_slot = false;
  bool layers = false;
  bool aliases = false;
  bool templates = false;
  bool controls = false;
  bool tempo = false;
  bool operator==(const ConsoleParts&) const = default;
};
CV_RECORD(ConsoleParts, pan_law, air, limiters, solo_buses, delay_groups, automix, input_slot,
          layers, aliases, templates, controls, tempo)
CV_DEFAULTS(ConsoleParts)

struct SceneScope {
  std::vector<std::pair<StripId, StripParts>> strips;  // in the order it was built
  ConsoleParts console;
  bool operator==(const SceneScope&) const = default;
};
CV_RECORD(SceneScope, strips, console)
CV_DEFAULTS(SceneScope)

}  // namespace proto

CV_SERDE_EXTERN(proto::ConsoleParts)
CV_SERDE_EXTERN(proto::SceneScope)
