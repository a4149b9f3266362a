#pragma once
// For tests: the engine's answer to a PeekSession, a file's state or why it can't be read, and
// the commands a screen sent without the browser's list requests.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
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

// `sent` emptied into what it held but ListFiles, which a file browser asks whenever it shows.
inline std::vector<proto::Command> without_listings(std::vector<proto::Command>& sent) {
  auto out = std::move(sent);
  sent.clear();
  std::erase_if(out, [](const proto::Command& c) {
    return std::holds_alternative<proto::cmd::ListFiles>(c);
  });
  return out;
}

}  // namespace ui::partial::testing
