// The strips page: its state (the rows, the picks, the range, the strips just added) and its
// effects, composed into the side bar (bar.cpp), the list (list.cpp), the layer box and the
// popups.
#include <algorithm>

#include "src/settings/store.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/patch/patch.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;

namespace {

// The label follows the show that list_rows returned, not the stored filter, so after a fallback
// it reads All.
std::string show_label(const RowList& list) {
  switch (list.show.kind) {
    case app::stores::Show::All:
      return "All";
    case app::stores::Show::ThisLayer:
      return "On This Layer";
    case app::stores::Show::NoLayer:
      return "On No Layer";
    case app::stores::Show::Template:
      for (const auto& [id, name] : list.templates)
        if (id == list.show.template_) return name;
      return {};
    case app::stores::Show::NoTemplate:
      return "No template";
    default:
      return "Control Strips";
  }
}

bool contains(const std::vector<proto::StripId>& v, proto::StripId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

}  // namespace

// The list shows no fader level or pan: its index is worked out again only when something
// else of the mirror moves.
IndexMemo use_index(const connection::Engine& engine) {
  return use_context_provider<IndexMemo>([&] {
    // Reading shape() is what subscribes the memo. The state itself is peeked, so a change that
    // leaves the shape alone does not run index_of again.
    return IndexMemo{rx::memo(&component_scope(), [keyed = engine.keyed, state = engine.state] {
      (void)keyed->shape();
      return index_of(state.peek());
    })};
  });
}

// The rows memo feeds the id lists, these feed the pick summary, effects carry the results to the
// shared stores, and the render at the end reads the same memos. The id lists go into context
// before the children are built, because the name box looks them up there.
VNode strips_page() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto& reordering = use_context<app::stores::Reordering>();
  const auto& popups = use_context<app::strip::Popups>();
  const auto& list_pick = use_context<strip_files::MenuState>().list_pick;
  auto* root = &current_root();

  auto routes_inputs = use_signal(false);
  // These stores outlive the page, so leaving the tab puts them back by hand. modes.adding is not
  // among them: an open add popup shows again on return.
  use_drop([modes, reordering, popups, list_pick] {
    list_pick.set(std::nullopt);
    modes.showing.set(false);
    modes.moving.set(std::nullopt);
    modes.range.set(std::nullopt);
    modes.ranging.set(false);
    reordering.on.set(false);
    modes.locking.set(false);
    popups.target.set(std::nullopt);
    popups.routes.set(false);
  });
  const auto layer = settings.field<&settings::Settings::layer>();
  auto rows = use_memo([keyed = engine.keyed, state = engine.state, layer, show = modes.show] {
    (void)keyed->shape();
    return list_rows(state.peek(), show.get(), layer.get());
  });
  // list_rows can answer with another show than it was asked for, as when the filter's template is
  // gone. The store then takes the one in use; the comparison limits the write to a real
  // difference.
  use_effect([rows, modes] {
    const auto show = rows.get().show;
    if (!(modes.show.peek() == show)) modes.show.set(show);
  });
  auto all = use_memo([rows] {
    std::vector<proto::StripId> out;
    for (const auto& r : rows.get().rows)
      if (const auto* s = std::get_if<Row::Strip>(&r.value)) out.push_back(s->id);
    return out;
  });
  auto console_ids = use_memo([rows] {
    std::vector<proto::StripId> out;
    for (const auto& r : rows.get().rows)
      if (const auto* s = std::get_if<Row::Strip>(&r.value); s && s->number != 0)
        out.push_back(s->id);
    return out;
  });
  use_context_provider<ListIds>([&] { return ListIds{all, console_ids}; });
  (void)use_index(engine);

  const auto selected = settings.field<&settings::Settings::selected_strip>();
  // The pick summary, as a memo so the effects below follow it.
  struct Summary {
    std::vector<proto::StripId> picks;
    // Set whenever picks is not empty; the patch popup below dereferences it on that ground.
    std::optional<strip_files::ListRun> run;
    std::size_t control_picks = 0;
    bool operator==(const Summary&) const = default;
  };
  auto summary = use_memo([all, console_ids, selected, range = modes.range] {
    Summary out;
    out.picks = selected_rows(all.get(), selected.get(), range.get());
    const auto& con = console_ids.get();
    // With A, B, C on the console and control strip K picked together, control_picks is 1 and the
    // run is A, B, C with count 4 - 1 = 3. With B alone picked the run is B, C with count 1: the
    // ids reach to the end of the console rows, the count covers only the picks.
    for (const auto id : out.picks)
      if (!contains(con, id)) ++out.control_picks;
    if (!out.picks.empty()) {
      const auto first = out.picks.front();
      // A first pick that is a control strip is not found among the console ids; the run is then
      // that strip alone.
      const auto at = std::find(con.begin(), con.end(), first);
      if (at == con.end())
        out.run = strip_files::ListRun{{first}, 1};
      else
        out.run = strip_files::ListRun{{at, con.end()}, out.picks.size() - out.control_picks};
    }
    return out;
  });
  // Run effect.
  use_effect([summary, list_pick] {
    const auto run = summary.get().run;
    if (list_pick.peek() != run) list_pick.set(run);
  });
  // Selection effect.
  use_effect([selected, root, modes] {
    // Only the selection is subscribed to. The range is peeked: it falls when the selection leaves
    // its first end, while a range that starts at the selected strip stays.
    const auto sel = selected.get();
    if (sel) file_browser::scroll_to_pick(*root, "cv-strip-list", ".cv-channel-row.anchor");
    const auto range = modes.range.peek();
    if (range && (!sel || *sel != range->first)) modes.range.set(std::nullopt);
  });
  // Pick effect.
  auto pick_pair = use_memo([summary] {
    // The pair holds the first pick, and the pick again when it is the sole one. Picks 1, 2, 3
    // give (1, none), so the patch popup may stay open while the routes popup closes.
    const auto& picks = summary.get().picks;
    return std::pair{
        picks.empty() ? std::optional<proto::StripId>{} : picks.front(),
        picks.size() == 1 ? std::optional<proto::StripId>{picks.front()} : std::nullopt};
  });
  use_effect([pick_pair, popups] {
    const auto [first, single] = pick_pair.get();
    if (!first && popups.target.peek()) popups.target.set(std::nullopt);
    if (!single && popups.routes.peek()) popups.routes.set(false);
  });
  const auto on_added = use_added_picks(engine, all, settings);
  auto unused = use_memo([keyed = engine.keyed, state = engine.state] {
    (void)keyed->shape();
    return no_layer(state.peek());
  });
  auto muted_outputs = use_memo([keyed = engine.keyed] {
    // Without a rest record the outputs count as not muted.
    const auto* s = keyed->rest();
    return s && s->mute_all;
  });

  // Render.
  const auto& list = rows.get();
  const auto& sum = summary.get();
  const auto& picks = sum.picks;
  const bool none = picks.empty();
  const bool single = picks.size() == 1;
  // The test for none comes first, since front() on an empty vector is undefined.
  const bool control = !none && !contains(console_ids.get(), picks.front());

  auto pane = el("div").cls("cv-device-pane cv-flat-pane");
  pane.child(component(strips_bar, strips_barProps{.picks = picks,
                                                   .control_picks = sum.control_picks,
                                                   .control = control,
                                                   .show = show_label(list),
                                                   .routes_inputs = routes_inputs,
                                                   .unused = unused,
                                                   .muted_outputs = muted_outputs}));
  pane.child(el("div")
                 .cls("cv-channels")
                 .child(component(strip_list, strip_listProps{rows, picks, selected.get()})));
  pane.child(component(layer_box, layer_boxProps{picks}));
  // A placeholder stands in for each absent child here and below, so the pane has eight children
  // in each render.
  pane.child(reordering.on.get() || modes.locking.get() ? el("div").cls("cv-mode-dim")
                                                        : placeholder());
  // The key is the first pick's id, so another first pick gets a popup of its own instead of the
  // state of the former one.
  const auto target = popups.target.get();
  if (target && !none)
    pane.child(
        component(input_page::patch_popup, input_page::patch_popupProps{.strip = picks.front(),
                                                                        .target = *target,
                                                                        .run = sum.run->ids,
                                                                        .count = sum.run->count})
            .with_key(std::to_string(picks.front().value)));
  else
    pane.child(placeholder());
  // The routes popup, while it is open and one strip is picked.
  pane.child(popups.routes.get() && single
                 ? component(input_page::routes_popup,
                             input_page::routes_popupProps{picks.front(), routes_inputs.get()})
                       .with_key(std::to_string(picks.front().value))
                 : placeholder());
  pane.child(modes.showing.get() ? component(show_popup, show_popupProps{list.templates, list.show})
                                 : placeholder());
  // The wait behind on_added belongs to this page and not to the popup, which closes on the tap,
  // before the strips arrive.
  pane.child(modes.adding.get() ? component(add_popup, add_popupProps{list.templates, on_added})
                                : placeholder());
  return pane;
}

}  // namespace ui::layout_screen
