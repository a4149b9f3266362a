/*
 * Builds the console page from the stores found in context. The page of slots is worked out first,
 * and the locks, the lit slot, the followers and the rotary row are derived from it. What all
 * columns share is then provided as contexts, so a column reads it there instead of taking it
 * through its props. The range of shown slots becomes one keyed component per slot, filled or
 * empty, set between the layer bar and the side bar.
 */
#include "src/ui/console/desk/console.hpp"

#include <algorithm>

#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/bars.hpp"
#include "src/ui/console/desk/column.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/section/section.hpp"

namespace ui::console {

using namespace ui::vdom;
using proto::HomeView;

// The standard view adds no class of its own. For example, the stock view with eight faders gives
// "cv-console cv-view-stock cv-cols-8".
std::string console_class(HomeView view, bool eight) {
  std::string cls = "cv-console";
  switch (view) {
    case HomeView::Standard:
      break;
    case HomeView::Faders:
      cls += " cv-view-faders";
      break;
    case HomeView::Outputs:
      cls += " cv-view-outputs";
      break;
    case HomeView::Stock:
      cls += " cv-view-stock";
      break;
  }
  if (eight) cls += " cv-cols-8";
  return cls;
}

// Both flags are independent; with both set the result is "cv-strips cv-eight cv-mix-on", the
// exact string that the column test expects.
std::string strips_class(bool eight, bool sends_on_fader) {
  std::string cls = "cv-strips";
  if (eight) cls += " cv-eight";
  if (sends_on_fader) cls += " cv-mix-on";
  return cls;
}

// The calls at the top depend on one another: the lit slot needs the page and the locks, and the
// sends need the knobs.
VNode console() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& topology = use_context<app::console::Topology>();
  const auto& modes = use_context<app::console::Modes>();
  auto& root = current_root();
  const auto page = use_page(engine, settings);
  const auto locked = use_locked(engine);
  const auto lit = use_lit_slot(page, locked, settings);
  const auto knobs = use_send_knobs(topology, settings);
  const auto sends = use_rotary_sends(engine.keyed, knobs);
  const auto followers = use_followers(engine.state.read_only(), page, settings);
  // Starts without a value and is handed both to use_rotary_row and to the columns through
  // RotaryRow, so they share one signal.
  const auto row = use_signal(std::optional<double>{});
  use_rotary_row(root, page, settings, row);
  use_context_provider<LitSlot>([&] { return LitSlot{lit}; });
  use_context_provider<RotaryRow>([&] { return RotaryRow{row}; });
  // One OutputRows for the whole page: a height measured in one column sets the number of output
  // rows in the others.
  use_context_provider<OutputRows>([] { return OutputRows{}; });
  use_context_provider<RotarySends>([&] { return RotarySends{sends}; });

  const auto view = settings.field<&settings::Settings::home_view>().get();
  const bool eight = settings.field<&settings::Settings::eight_faders>().get();
  const auto [start, end] = app::console::shown_slots(settings, modes);
  const auto& [layer, slots] = page.get();
  const auto& locks = locked.get();
  const auto& follow = followers.get();
  auto strips = el("div").cls(strips_class(eight, modes.strip_send.get().has_value()));
  // `i` stays the slot's position in the page even when the range starts past 0, so locks, props
  // and keys agree whichever half is shown. The second bound covers a slot list shorter than the
  // range.
  for (std::size_t i = start; i < end && i < slots.size(); ++i) {
    const bool is_locked =
        std::find(locks.begin(), locks.end(), static_cast<std::uint8_t>(i)) != locks.end();
    // A strip in slot 3 gets the key "3" and an empty slot 3 gets "e3", so filling or emptying a
    // slot swaps the component rather than patching one kind into the other.
    if (const auto& id = slots[i])
      strips.child(component(placed_column,
                             placed_columnProps{.index = i,
                                                .id = *id,
                                                .layer = layer,
                                                .locked = is_locked,
                                                .follows = std::find(follow.begin(), follow.end(),
                                                                     *id) != follow.end()})
                       // Keyed by slot alone: a layer switch keeps the slot's column, which
                       // follows its strip id as a signal and patches what differs.
                       .with_key(std::to_string(i)));
    else
      strips.child(
          component(empty_column, empty_columnProps{layer, static_cast<std::uint8_t>(i), is_locked})
              .with_key("e" + std::to_string(i)));
  }
  auto main = el("div").cls("cv-console-main").child(std::move(strips));
  // The stock home goes inside the main area after the strips, which stay on the page in this
  // view.
  if (view == HomeView::Stock) main.child(component(section::stock_home));
  return el("div")
      .cls(console_class(view, eight))
      .child(component(layer_bar))
      .child(std::move(main))
      .child(component(side_bar));
}

}  // namespace ui::console
