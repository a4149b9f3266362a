#pragma once
// Whether the engine may record: asked when clock streams with inputs are installed, so that
// a console whose inputs are all silent can say why.

#include <optional>
#include <string>

namespace engine::device {

// The notice for users when recording is denied, else none. Linux grants every process its
// capture devices (no per-application record permission), so here access is always allowed.
std::optional<std::string> mic_denied();

}  // namespace engine::device
