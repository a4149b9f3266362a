#pragma once
// Where and how a strip's signal leaves it: the tap point, the send of a route from a
// strip, and the kind of send a strip takes from the strips routed into it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

namespace tap {
struct Input {
  bool operator==(const Input&) const = default;
};
CV_UNIT(Input)
struct PreFader {
  bool operator==(const PreFader&) const = default;
};
CV_UNIT(PreFader)
struct AfterInsert {
  std::uint8_t slot = 0;  // from 0
  bool operator==(const AfterInsert&) const = default;
};
CV_NEWTYPE(AfterInsert, slot)
struct AfterStage {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const AfterStage&) const = default;
};
CV_NEWTYPE(AfterStage, stage)
struct AfterAutomix {
  bool operator==(const AfterAutomix&) const = default;
};
CV_UNIT(AfterAutomix)
}  // namespace tap

struct Tap : std::variant<tap::Input, tap::PreFader, tap::AfterInsert, tap::AfterStage,
                          tap::AfterAutomix> {
  using variant::variant;
  Tap() : variant(tap::PreFader{}) {}
  bool operator==(const Tap&) const = default;
};
CV_VARIANT(Tap)

// The label the interface shows for a tap on a strip whose processing order is `order`:
// "Input", "After insert <n>" (from 1), "After <stage>", "After automix"; PreFader is
// labelled by the stage that precedes the fader.
std::string tap_label(const Tap& tap, const strip_dsp::params::Order& order);

namespace send {
struct Pre {
  Tap tap;
  float level_db = 0.0f;
  bool follows_mute = false;
  bool tap_follows = false;  // taken at the strip's own send_tap; written only when true
  bool operator==(const Pre&) const = default;
};
CV_RECORD(Pre, tap, level_db, follows_mute, tap_follows)
CV_DEFAULT_FIELDS(Pre, tap_follows)
inline bool serde_write_field(const Pre& p, std::string_view field) {
  return field != "tap_follows" || p.tap_follows;
}
struct Post {
  float level_db = 0.0f;
  bool operator==(const Post&) const = default;
};
CV_RECORD(Post, level_db)
struct Group {
  bool operator==(const Group&) const = default;
};
CV_UNIT(Group)
}  // namespace send

// How a route from a strip takes the strip's signal.
struct Send : std::variant<send::Pre, send::Post, send::Group> {
  using variant::variant;
  bool operator==(const Send&) const = default;
};
CV_VARIANT(Send)

// The kind of send that routes into a strip get. Note the order differs from Send's.
enum class SendKind : std::uint8_t { Group, Pre, Post };
CV_ENUM(SendKind, Group, Pre, Post)

}  // namespace proto

CV_SERDE_EXTERN(proto::Tap)
CV_SERDE_EXTERN(proto::Send)
CV_SERDE_EXTERN(proto::SendKind)
