#pragma once
// The app-wide signals and the root's context types that the screens share with the root.
// The screens that own them (console, layout, strip files, top
// bar, touch) are not built yet; until they are, they live here
// under the names those screens use, so the root's modes, effects and keys work on them now.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/ui/app/layout_modes.hpp"
#include "src/ui/app/order_mode.hpp"
#include "src/ui/app/partial_open.hpp"
#include "src/ui/app/reordering.hpp"
#include "src/ui/app/save_as.hpp"
#include "src/ui/app/strip_modes.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/keyboard/kb_request.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {
// The control strip whose members the console shows; none when no spill is shown.
inline rx::Global<std::optional<proto::StripId>> SPILL{
    [] { return std::optional<proto::StripId>{}; }};
// The send strip whose sends the console's faders show.
inline rx::Global<std::optional<proto::StripId>> STRIP_SEND{
    [] { return std::optional<proto::StripId>{}; }};
// The console's all-faders mode.
inline rx::Global<bool> ALL_FADERS{[] { return false; }};
}  // namespace ui::console

namespace ui::controller {
// The control surfaces follow the layer this screen shows.
inline rx::Global<bool> LINKED{[] { return true; }};
// A layer step the surfaces take on their own layer while they do not follow the console.
inline rx::Global<std::optional<proto::LayerTo>> LAYER_TO{
    [] { return std::optional<proto::LayerTo>{}; }};
}  // namespace ui::controller

namespace ui::edit {
// The Edit view's empty-slot panel goes back to the console when it is done.
inline rx::Global<bool> EMPTY_FROM_HOME{[] { return false; }};
// The channels per tap the empty-slot panel starts from.
inline rx::Global<std::uint64_t> TAP_COUNT{[] { return std::uint64_t{1}; }};
}  // namespace ui::edit

namespace ui::top_bar {
// Each true while one of the top bar's menus is open, in this order.
struct TopMenus {
  rx::Signal<bool> clock{false};
  rx::Signal<bool> session{false};
  rx::Signal<bool> notices{false};
};
}  // namespace ui::top_bar
