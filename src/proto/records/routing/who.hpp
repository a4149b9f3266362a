#pragma once
// The strip a strip-bound control target acts on: a fixed strip, or whichever strip is
// selected when the control acts.

#include <variant>

#include "src/proto/records/ids.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace who {
struct Strip {
  StripId id;
  bool operator==(const Strip&) const = default;
};
CV_NEWTYPE(Strip, id)
struct Selected {
  bool operator==(const Selected&) const = default;
};
CV_UNIT(Selected)
}  // namespace who

struct Who : std::variant<who::Strip, who::Selected> {
  using variant::variant;
  bool operator==(const Who&) const = default;
};
CV_VARIANT(Who)

}  // namespace proto

CV_SERDE_EXTERN(proto::Who)
