#pragma once
// The patch popup's process-wide target: none while it is closed. The input page fills in
// the kinds of target; the closer joins the main window's Escape cascade.

#include <optional>
#include <variant>

#include "src/ui/rx/signal.hpp"

namespace ui::input_page {

// What the patch popup patches into; the input page adds the slot, input and output kinds.
struct Target {
  bool operator==(const Target&) const = default;
};

inline rx::Global<std::optional<Target>> PATCH_TARGET{[] { return std::optional<Target>{}; }};

// Closes the patch popup; whether it was open.
bool close_patch();

}  // namespace ui::input_page
