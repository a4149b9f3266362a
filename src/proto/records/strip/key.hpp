#pragma once
// A side-chain key source: another strip's signal, before or after its fader.

#include "src/proto/records/ids.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct Key {
  StripId strip;
  bool post_fader = false;
  bool operator==(const Key&) const = default;
};
CV_RECORD(Key, strip, post_fader)

}  // namespace proto

CV_SERDE_EXTERN(proto::Key)
