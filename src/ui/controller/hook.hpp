#pragma once
// The root's controllers hook: publishes the window's view to every control-surface unit,
// carries out what the units ask of the window, and keeps one running unit per wanted unit.

#include <cstdint>
#include <functional>
#include <memory>

#include "src/proto/records/routing/control.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/controller/driver.hpp"
#include "src/ui/controller/root.hpp"
#include "src/ui/controller/view.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/watch.hpp"

namespace ui::controller {

// Starts one unit (the process's own starter hands it to supervision on the controllers
// thread); tests record the calls instead.
using UnitStarter =
    std::function<void(settings::Controller, task::WatchReceiver<View>,
                       std::shared_ptr<xtouch_ext::OutQueue>, task::WatchReceiver<void>)>;
void set_unit_starter(UnitStarter starter);

// The pointer id a unit holds a soft control under: −1000 − index for REC places, −1100 for
// Push, −1200 for Soft, −1300 for Rotary.
std::int32_t pointer_of(const proto::Place& place);

// The units' own layer step while they do not follow the window: `page`, `half` and `spill`
// of `v` after `to`, within `layers` layers (eight faders: two halves a layer).
void step_layer(View& v, proto::LayerTo to, std::size_t layers, bool eight);

}  // namespace ui::controller
