/*
 * Builds a small stand-alone page of strip columns from a global list of what to show. The page
 * works out the rotary sends once and provides them to its columns, then makes one column for each
 * listed strip. Each column reads its strip's data from the engine and hands it to the knob and
 * the fader block. The stores come from context, so whoever mounts the page must provide them
 * first.
 */
#pragma once
// A page of strip columns' controls over the mirror, as the console page will place them: per
// strip its knob and fader block, with a switch for all-faders mode. The fake-page tests and
// the browser host mount it beside the root, sharing the root's stores.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/column.hpp"
#include "src/ui/console/column_rotary.hpp"
#include "src/ui/console/fader_block.hpp"
#include "src/ui/console/page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console::testing {

// What the page shows: the strips in order, the view, and whether it stands on an edit page.
struct PageShows {
  std::vector<proto::StripId> strips;
  proto::HomeView view = proto::HomeView::Standard;
  bool expanded = false;
  bool operator==(const PageShows&) const = default;
};
// Global, so a test can change the page from outside and have it drawn again. It outlives a single
// page, so it must be reset between tests.
inline rx::Global<PageShows> PAGE_SHOWS{[] { return PageShows{}; }};

struct probe_columnProps {
  proto::StripId id;
  std::size_t index = 0;
  proto::HomeView view = proto::HomeView::Standard;
  bool expanded = false;
};
BOOST_DESCRIBE_STRUCT(probe_columnProps, (), (id, index, view, expanded))

inline vdom::VNode probe_column(const probe_columnProps& p) {
  using namespace vdom;
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  auto id = use_signal(p.id);
  // The signal keeps its first value across renders, so a new id in the props has to be copied in.
  // The peek avoids subscribing to it, and writing only on a difference avoids an endless redraw.
  if (id.peek() != p.id) id.set(p.id);
  auto data = use_column(id, engine);
  const auto& d = data.get();
  // No data for this strip means an empty placeholder, which keeps the column's place until there
  // is some.
  if (!d) return placeholder();
  // On an edit page no column is lit, even that of the selected strip.
  const bool lit =
      !p.expanded && settings.field<&settings::Settings::selected_strip>().get() == p.id;
  const auto layer = settings.field<&settings::Settings::layer>().get();
  return el("div")
      .cls("cv-strip")
      .attr("data-cv-strip", std::to_string(p.id.value))
      .child(el("span").cls("cv-strip-name").child(text(d->title)))
      .child(el("div")
                 .cls("cv-rotaries")
                 .child(component(column_rotary,
                                  column_rotaryProps{.strip = d->strip, .slot = p.index})))
      .child(component(fader_block,
                       fader_blockProps{.id = id,
                                        .data = *d,
                                        .index = p.expanded ? std::nullopt : std::optional{p.index},
                                        .layer = layer,
                                        .expanded = p.expanded,
                                        .view = p.view,
                                        .lit = lit}));
}

inline vdom::VNode column_page() {
  using namespace vdom;
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& topology = use_context<app::console::Topology>();
  const auto& modes = use_context<app::console::Modes>();
  const auto knobs = use_send_knobs(topology, settings);
  // Called here and not in each column, so the columns share one result through the context below.
  const auto sends = use_rotary_sends(engine.keyed, knobs);
  use_context_provider<RotarySends>([&] { return RotarySends{sends}; });
  const auto& shows = PAGE_SHOWS.get();
  const bool all = modes.all_faders.get();
  auto row = el("div").cls("cv-strips").attr("style", "display: flex; gap: 12px");
  // The key is the strip's id, so a column keeps its state when the list is reordered. An id
  // listed twice would repeat a key.
  for (std::size_t i = 0; i < shows.strips.size(); ++i)
    row.child(
        component(probe_column, probe_columnProps{shows.strips[i], i, shows.view, shows.expanded})
            .with_key(std::to_string(shows.strips[i].value)));
  return el("div")
      .cls("cv-column-page")
      .child(component(default_button,
                       default_buttonProps{
                           .toggled = all,
                           .text = "All faders",
                           .class_ = "cv-all-faders",
                           .onclick = [modes, all](const Event&) { modes.all_faders.set(!all); }}))
      .child(std::move(row));
}

}  // namespace ui::console::testing
