#pragma once
// What the plug-in pool's owner tests share: a delaying insert, a bypass check and a blob.

#include <string>
#include <variant>

#include "src/proto/records/sessions/state.hpp"

namespace engine::test {

inline const proto::Inserts kDelay{proto::InsertKind{proto::insert::TestDelay{1}}};

inline bool bypassed_by(const proto::Health* h, const proto::Fault& f) {
  const auto* b = h ? std::get_if<proto::health::Bypassed>(h) : nullptr;
  return b && b->fault == f;
}

inline proto::StateBlob blob(const std::string& text) {
  return {proto::BlobStream::of_bytes({text.begin(), text.end()}), {}};
}

}  // namespace engine::test
