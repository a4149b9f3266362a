#pragma once
// The one tooltip of a window: a store of what to show and where, two operations that write
// it, and the component that draws and places it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/store.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::tooltip {

struct TooltipState {
  std::string text;
  float center_x = 0;
  float top_y = 0;
  float bottom_y = 0;
  bool visible = false;

  using Store = ui::rx::Store<TooltipState>;
  // Shows `text` at `anchor` once its rectangle arrives, unless a later show or hide began
  // meanwhile. Nothing (and no count) without a store, an anchor or a text.
  static ui::task::Task<void> show(const Store* store, std::string text,
                                   std::optional<ui::vdom::Element> anchor);
  // Voids every show still waiting; hides the tooltip when there is a store.
  static void hide(const Store* store);
};
BOOST_DESCRIBE_STRUCT(TooltipState, (), (text, center_x, top_y, bottom_y, visible))

// Orders show and hide requests across every button and window: the latest wins.
inline std::atomic<std::uint64_t> GENERATION{0};

// Counts the hides that took a shown hint down (UI thread only). A window that comes over
// another reads it to let the page under it draw the hint gone first: the overlay without a
// compositor shows the screen as it was when it showed.
inline std::uint64_t TAKEN_DOWN = 0;

// The tooltip element; needs the window's TooltipState::Store as a context value.
ui::vdom::VNode global_tooltip();

}  // namespace shared_ui::components::tooltip
