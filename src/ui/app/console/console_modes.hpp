#pragma once
// The window's console modes: what the console page shows (a spill, a send strip's sends, all
// faders moving together) and whether the control surfaces follow it. The console page sets
// them, the soft controls, the surfaces and the root read and end them; the root provides one
// per window.

#include <optional>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::console {

struct Modes {
  // The control strip whose members the console shows; none when no spill is shown.
  rx::Signal<std::optional<proto::StripId>> spill{std::optional<proto::StripId>{}};
  // The send strip whose sends the console's faders show.
  rx::Signal<std::optional<proto::StripId>> strip_send{std::optional<proto::StripId>{}};
  // The console's all-faders mode.
  rx::Signal<bool> all_faders{false};
  // The control surfaces follow the layer this console shows.
  rx::Signal<bool> linked{true};
  // A layer step the surfaces take on their own layer while they do not follow the console.
  rx::Signal<std::optional<proto::LayerTo>> layer_to{std::optional<proto::LayerTo>{}};
};

}  // namespace ui::app::console
