#pragma once
// For tests: the engine's answer to a PeekSession, a file's state or why it can't be read.

#include <memory>
#include <optional>
#include <string>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace ui::partial::testing {

inline proto::delta::SessionPeek peek_answer(std::string path,
                                             std::optional<proto::MixerState> file,
                                             std::string error = {}) {
  proto::delta::SessionPeek p{std::move(path), std::nullopt, std::nullopt};
  if (file)
    p.peek = std::make_shared<const proto::MixerState>(std::move(*file));
  else
    p.error = std::move(error);
  return p;
}

}  // namespace ui::partial::testing
