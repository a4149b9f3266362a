#pragma once
// What a gain match measures: the plug-in in one insert slot, or one stock stage.

#include <cstdint>
#include <variant>

#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

namespace match_target {
struct Slot {
  std::uint8_t slot = 0;
  bool operator==(const Slot&) const = default;
};
CV_NEWTYPE(Slot, slot)
struct Stage {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Stage&) const = default;
};
CV_NEWTYPE(Stage, stage)
}  // namespace match_target

struct MatchTarget : std::variant<match_target::Slot, match_target::Stage> {
  using variant::variant;
  bool operator==(const MatchTarget&) const = default;
};
CV_VARIANT(MatchTarget)

}  // namespace proto

CV_SERDE_EXTERN(proto::MatchTarget)
