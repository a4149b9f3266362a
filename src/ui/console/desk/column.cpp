/*
 * Builds the columns of the console and the edit pages: a strip with its tiles, fader and name, or
 * an empty slot. strip_column reads a strip through use_column, gathers it with its handlers into
 * a ColumnView, lets column_tiles fill the body and lays the overlays of the current mode on top.
 * In copy mode such an overlay takes the tap, and paste turns it into copy commands through
 * paste_run. The small functions at the top hold rules that need no rendering: insert classes, row
 * counts and where the send tap is marked.
 */
#include "src/ui/console/desk/column.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/column_lines.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/column_rotary.hpp"
#include "src/ui/console/desk/column_parts.hpp"
#include "src/ui/console/desk/names.hpp"
#include "src/ui/console/desk/swap.hpp"
#include "src/ui/console/fader_block.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/order/order_rows.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::console {

using namespace ui::vdom;
using proto::HomeView;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::Stage;
namespace sec = settings::section;

// Finds where an expanded strip shows the mark of its send tap. Collapsed columns and sends get
// none.
TapMark tap_mark_of(const proto::Strip& strip, bool expanded) {
  if (!expanded || strip.is_send()) return std::nullopt;
  // Marks whatever comes right before the fader in the strip's own order. With no fader in the
  // order, or the fader first, that is the input; the check also keeps it - 1 inside the list. If
  // the inserts come right before it, the mark goes on slot 4, the end of the insert block.
  const auto before_fader = [&]() -> TapMark {
    const auto it = std::find(strip.order.begin(), strip.order.end(), Stage::Fader);
    if (it == strip.order.end() || it == strip.order.begin()) return tap_mark::Input{};
    const auto stage = *(it - 1);
    if (stage == Stage::Inserts) return tap_mark::Insert{4};
    return tap_mark::Stage{stage};
  };
  // An insert slot above 4 is drawn at 4, so slot 7 marks the last one. Alternatives not named
  // here share the place before the fader. The cast hands std::visit the variant that Tap is built
  // on.
  return std::visit(
      [&](const auto& t) -> TapMark {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, proto::tap::Input>)
          return tap_mark::Input{};
        else if constexpr (std::is_same_v<T, proto::tap::AfterInsert>)
          return tap_mark::Insert{std::min<std::uint8_t>(t.slot, 4)};
        else if constexpr (std::is_same_v<T, proto::tap::AfterStage>) {
          // The inserts and the fader have no stage mark of their own here, so both fall back to
          // the place before the fader.
          if (t.stage == Stage::Inserts || t.stage == Stage::Fader) return before_fader();
          return tap_mark::Stage{t.stage};
        } else if constexpr (std::is_same_v<T, proto::tap::AfterAutomix>)
          return tap_mark::Fader{};
        else
          return before_fader();
      },
      static_cast<const proto::Tap::variant&>(strip.send_tap));
}

// Builds the class list of one insert slot. An empty slot can still be "active", since its section
// can be open, but it gets no health class.
std::string insert_class(const Column& data, std::uint8_t slot,
                         const std::optional<settings::Section>& section) {
  std::string cls = "cv-insert";
  const auto& inserts = data.strip.inserts;
  // Null both for a slot past the end of the list and for an empty entry, so a short list needs no
  // padding.
  const proto::InsertKind* kind =
      slot < inserts.size() && inserts[slot] ? &*inserts[slot] : nullptr;
  if (kind) {
    cls += " used";
    if (kind->vst3() && kind->vst3()->off) cls += " off";
    const auto& h = data.health;
    // The first match wins and adds one class. A block that is too large hides all the rest, and
    // starting or bypassed hides a slow chain or a spent budget. A Late health comes last, so a
    // slow chain with Late health reads "crashed", not "late".
    if (data.block_over)
      cls += " late";
    else if (h && std::holds_alternative<proto::health::Starting>(*h))
      cls += " starting";
    else if (h && std::holds_alternative<proto::health::Bypassed>(*h))
      cls += " crashed";
    else if (data.slow_chain)
      cls += " crashed";
    else if (data.over_budget)
      cls += " late";
    else if (h && std::holds_alternative<proto::health::Late>(*h))
      cls += " late";
    // Checked apart from the chain above, so a slot that failed to load reads "crashed" even
    // beside "late" or "starting".
    if (kind->vst3() &&
        std::find(data.failed.begin(), data.failed.end(), slot) != data.failed.end())
      cls += " crashed";
  }
  if (section && *section == settings::Section{sec::Insert{slot}}) cls += " active";
  return cls;
}

// Takes 45 off the height and counts whole rows of 26, but never fewer than 2: a height of 150
// gives 105 / 26, so 4 rows, and 100 gives 2. The negated test also sends NaN to 2. The cap at 1e6
// keeps the conversion to an integer in range for a huge or infinite height.
std::size_t output_rows_for(double height) {
  const double n = std::trunc((height - 45) / 26);
  if (!(n >= 3)) return 2;
  return static_cast<std::size_t>(std::min(n, 1e6));
}

// The 2 added covers the gap that the last row does not need: a height of 50 holds two rows of 26,
// and 49 only one. Zero, negative or NaN heights give 0.
std::size_t member_rows_for(double height) {
  const double n = std::trunc((height + 2) / 26);
  return n > 0 ? static_cast<std::size_t>(std::min(n, 1e6)) : 0;
}

// Works out what a paste at this slot covers: the strips to copy onto, each once, and the places
// to mark afterwards. The source is in neither list.
PasteRun paste_run(const proto::MixerState& state, std::uint16_t layer, std::size_t index,
                   std::size_t count, proto::StripId source,
                   const std::optional<proto::StripId>& spill) {
  PasteRun out;
  // Looks into out.strips, so the strips must be complete before any place is tested. Filling both
  // in one pass would lose places whose strip is added later.
  const auto keep = [&](std::optional<proto::StripId> id) {
    return id && *id != source &&
           std::find(out.strips.begin(), out.strips.end(), *id) != out.strips.end();
  };
  // A spill set to a strip that is gone or is no control strip is ignored, and the run follows the
  // layer.
  const auto* spilled_strip = spill ? proto::find_strip(state.strips, *spill) : nullptr;
  if (spilled_strip && spilled_strip->is_control()) {
    // The page shows the members, not the layer: the run stays on the page.
    const auto page = app::console::page_slots(state, layer, spill);
    // Capping count first keeps index + count from overflowing on a huge count. An index past the
    // page leaves the loops with nothing to do.
    const std::size_t end =
        std::min(page.size(), index + std::min(count, app::console::PAGE_SLOTS));
    for (std::size_t i = index; i < end; ++i) {
      const auto& id = page[i];
      const auto* s = id ? proto::find_strip(state.strips, *id) : nullptr;
      // Empty slots, strips that are not ordinary and the source are skipped, but they still use
      // up positions of the run.
      if (!s || !s->is_ordinary() || *id == source) continue;
      // A strip shown in two slots is pasted once, yet the second pass marks both of its places.
      if (std::find(out.strips.begin(), out.strips.end(), *id) == out.strips.end())
        out.strips.push_back(*id);
    }
    for (std::size_t i = index; i < end; ++i)
      if (keep(page[i])) out.places.push_back({layer, static_cast<std::uint8_t>(i)});
    return out;
  }
  // The layer is widened to 64 bits before it is multiplied, so the absolute slot position cannot
  // overflow 16 or 32 bits on the way.
  out.strips = app::console::channel_run(
      state, std::uint64_t{layer} * app::console::PAGE_SLOTS + index, count);
  // Taken out of the finished run, which is not lengthened to make up for it.
  std::erase(out.strips, source);
  for (const auto& p :
       app::console::slots_from(state, layer, static_cast<std::uint8_t>(index), count))
    if (keep(slot_content(state, p))) out.places.push_back(p);
  return out;
}

namespace {

// Carries out one tap in copy mode: finds the targets, sends one CopyStrip per target as a single
// run, then marks the places and leaves the mode. The source comes by value, so clearing
// copy.source at the end does not touch the pair in use. Signals are read with peek, as this runs
// from a click and not in a render.
void paste(const connection::Engine& engine, const settings::SettingsStore& settings,
           const app::console::Modes& modes, const app::console::JustDone& done,
           const app::stores::CopyMode& copy, std::pair<proto::StripId, proto::StripParts> source,
           std::optional<std::size_t> index, std::uint16_t column_layer) {
  const auto& state = engine.state.peek();
  // A column without an index has no place on the page, so there is nowhere for a run to start.
  if (!state || !index) return;
  const auto layers = state->layers.size();
  // Clamped like the layer shown, so that a stored layer past the end pastes onto what the user
  // sees. No layers at all gives 0.
  const std::uint16_t layer =
      layers == 0 ? 0
                  : std::min<std::uint16_t>(settings.field<&settings::Settings::layer>().peek(),
                                            static_cast<std::uint16_t>(layers - 1));
  const auto [from, parts] = source;
  const auto run = paste_run(*state, layer, *index, copy.count.peek(), from, modes.spill.peek());
  const auto* named = proto::find_strip(state->strips, from);
  // Copied here because named points into the mirrored state, and the notice that uses the name is
  // made only after the commands are sent.
  const std::string name = named ? named->name : std::string();
  std::vector<proto::Command> commands;
  for (const auto t : run.strips) commands.emplace_back(proto::cmd::CopyStrip{from, t, parts});
  // With no target left, for instance when the run covers only the source, nothing is sent and the
  // mode stays on.
  if (commands.empty()) return;
  const auto sent = engine.send_run(std::move(commands));
  // A paste that sent nothing keeps the mode for another tap.
  if (sent == 0) return;
  // The notice appears only if a marked place lies on another layer than the tapped column, since
  // those marks are not on the page in view.
  if (std::any_of(run.places.begin(), run.places.end(),
                  [&](const app::console::Place& p) { return p.first != column_layer; }))
    engine.notices.offer(
        notices::kInfo,
        fmt::format("{} pasted onto {} channels, on into the next layer", name, sent));
  app::console::show_done(done, run.places, "\u2713 Pasted");
  copy.source.set(std::nullopt);
}

// The overlays of the console's modes: copy and paste, swap, the marks of what was just done
// and of the strips a popup lists.
void add_mode_overlays(VNode& column, const ColumnView& v, const app::console::Modes& modes,
                       const app::console::JustDone& done, const app::stores::CopyMode* copy,
                       const app::stores::CopySource& copy_source,
                       const strip_files::MenuState& menu, std::uint16_t layer) {
  const auto& strip = v.data.strip;
  const auto id = strip.id;
  const bool control = strip.is_control();
  const bool send = strip.is_send();
  const bool expanded = v.expanded;
  const auto& engine = v.h.engine;
  const auto& settings = v.h.settings;
  // The handlers do nothing themselves. Their stop option is what counts: it keeps the press from
  // reaching the column below, whose click would select the strip.
  const auto stop = [](const Event&) {};
  // A control strip is no paste target, so in copy mode it gets a cover that swallows the press.
  if (control && copy_source)
    column.child(el("div")
                     .cls("cv-mode-block")
                     .on("pointerdown", stop, {.stop = true})
                     .on("click", stop, {.stop = true}));
  if (copy_source && !control && !send) {
    const bool is_source = copy_source->first == id;
    // Reading *copy is sound because strip_column passes an empty source whenever copy is null.
    // The handler keeps its own copies of mode and source and does not refer back to this render.
    auto hit = el("div")
                   .cls(is_source ? "cv-copy-hit source" : "cv-copy-hit")
                   .attr("data-press", "true")
                   .on("pointerdown", stop, {.stop = true})
                   .on("click",
                       [engine, settings, modes, done, mode = *copy, source = *copy_source,
                        index = v.index, layer](const Event&) {
                         paste(engine, settings, modes, done, mode, source, index, layer);
                       },
                       {.stop = true});
    if (is_source) hit.child(el("span").cls("cv-copy-tag").child(text("Source")));
    column.child(std::move(hit));
  }
  // Only a column with a place on the page can take part in a swap; an expanded one on an edit
  // page cannot.
  if (v.index && !expanded)
    column.child(component(swap_hit, swap_hitProps{layer, static_cast<std::uint8_t>(*v.index)}));
  if (v.index && !expanded)
    if (const auto& mark = done.mark.get()) {
      // Matched by layer and slot, not by strip id, so a strip shown twice is marked only at the
      // places that the action covered.
      const app::console::Place here{layer, static_cast<std::uint8_t>(*v.index)};
      if (std::find(mark->places.begin(), mark->places.end(), here) != mark->places.end())
        column.child(
            el("div")
                .cls("cv-copy-hit cv-just-done")
                .child(el("span").cls("cv-copy-tag").child(text(std::string(mark->text)))));
    }
  // While the popup has marks, each collapsed column gets an overlay, and the listed ones also get
  // the "Reset" tag.
  if (!expanded)
    if (const auto& marks = menu.marks.get()) {
      const bool listed = std::find(marks->begin(), marks->end(), id) != marks->end();
      auto mark =
          el("div").cls(listed ? "cv-copy-hit cv-popup-mark source" : "cv-copy-hit cv-popup-mark");
      if (listed) mark.child(el("span").cls("cv-copy-tag").child(text("Reset")));
      column.child(std::move(mark));
    }
}

}  // namespace

VNode strip_column(const strip_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& done = use_context<app::console::JustDone>();
  const auto& menu = use_context<strip_files::MenuState>();
  // The contexts fetched with try_use_context are optional, so the same column works on pages that
  // offer no copy, swap or reorder mode. Each pointer has to be checked before use.
  auto* order = try_use_context<app::stores::OrderMode>();
  const auto* lit_slot = try_use_context<LitSlot>();
  const auto* copy = try_use_context<app::stores::CopyMode>();
  const auto* swap = try_use_context<app::stores::SwapMode>();
  const auto* output_rows = try_use_context<OutputRows>();
  auto data_memo = use_column(p.id, engine);
  auto member_rows = use_signal<std::size_t>(0);
  // Held by value so that the effect and the drop handler below can capture it without keeping a
  // pointer to the context.
  const std::optional<app::stores::OrderMode> order_mode =
      order ? std::optional(*order) : std::nullopt;
  const bool expanded = p.expanded;
  // Another strip on an edit page, or none, ends a reorder in progress.
  use_effect([id = p.id, order_mode, expanded] {
    (void)id.get();
    // The discarded id.get() above subscribes the effect to the id. Without it the effect would
    // not run again when the page moves on to another strip.
    if (expanded && order_mode) order_mode->on.set(false);
  });
  // Covers leaving the page, when the column goes away without any change of the id.
  use_drop([order_mode, expanded] {
    if (expanded && order_mode) order_mode->on.set(false);
  });
  const auto& data = data_memo.get();
  // The strip may be gone while its column is still mounted. The return stands below this
  // function's hooks, so they run in the same order on each render.
  if (!data) return placeholder();
  const auto& strip = data->strip;
  const auto id = strip.id;
  const bool control = strip.is_control();
  const bool send = strip.is_send();
  const bool editor = strip.is_editor();
  // The chosen home view applies only to columns placed on the page. Without an index, as on an
  // edit page, the column is drawn as Standard.
  const HomeView view =
      p.index ? settings.field<&settings::Settings::home_view>().get() : HomeView::Standard;
  const std::optional<settings::Section> section =
      expanded ? std::optional(settings.field<&settings::Settings::section>().get()) : std::nullopt;
  const auto empty = settings.field<&settings::Settings::empty_slot>().get();
  const auto selected = settings.field<&settings::Settings::selected_strip>().get();
  // A strip can stand in several slots. Where a LitSlot is provided, only the column with its
  // index lights up; without one, the selection alone decides. A chosen empty slot turns all
  // strips off.
  const bool lit =
      !expanded && !empty && selected == id && (!lit_slot || lit_slot->memo.get() == p.index);
  const auto copy_source = copy ? copy->source.get() : app::stores::CopySource{};
  // Hides only the selected frame while copy, swap or the popup's marks have the page. The
  // handlers and the fader block still get the plain lit value.
  const bool shown_selected =
      lit && !copy_source && !menu.marks.get() && !(swap && swap->source.get());
  const auto colors = color_classes(data->color);
  const Handlers h{engine, settings, id, p.index, p.layer, expanded, lit};
  const auto is = [&](const settings::Section& s) { return section && *section == s; };
  const bool standard = view == HomeView::Standard;

  auto column = el("div")
                    .cls("cv-strip" +
                         std::string(expanded         ? " expanded"
                                     : shown_selected ? " selected"
                                                      : "") +
                         colors)
                    .attr("data-cv-strip", std::to_string(id.value));
  // The check is made in the handler, so a click on an expanded column is left without effect.
  column.on("click", [h](const Event&) {
    if (!h.expanded) h.select();
  });
  // Shared by the name tile of both layouts: at the top of an expanded column and at the foot of a
  // collapsed one.
  const auto open_strip = [h](const Event&) { h.open(sec::Strip{}); };
  // For an editor strip the handler is left empty, so its tile does not open the strip section.
  if (expanded)
    column.child(component(
        name_tile, name_tileProps{.name = data->title,
                                  .color = data->color,
                                  .class_ = is(sec::Strip{}) ? "active" : "",
                                  .number = data->number,
                                  .onclick = editor ? ClickHandler{} : ClickHandler{open_strip}}));

  // The body tiles.
  const ColumnView v{.data = *data,
                     .h = h,
                     .section = section,
                     .view = view,
                     .index = p.index,
                     .order_mode = order_mode,
                     .output_rows = output_rows,
                     .expanded = expanded};
  // Filled by column_tiles when the column has a rotary block, and added only after the tiles, so
  // it must not be read before that call.
  std::optional<VNode> rotaries;
  auto tiles = column_tiles(v, rotaries);
  // A collapsed control strip in the Standard view has its members laid over the tiles;
  // member_rows is the signal that carries how many rows there are.
  if (control && standard && !expanded)
    column.child(members_over(std::move(tiles), v, member_rows));
  else
    column.add_children(std::move(tiles));
  if (rotaries) column.child(std::move(*rotaries));

  const fader_blockProps block{.id = p.id,
                               .data = *data,
                               .index = p.index,
                               .layer = p.layer,
                               .expanded = expanded,
                               .follows = p.follows,
                               .view = view,
                               .lit = lit};
  // Collapsed, the order from the top is tiles, fader block, name. A send has no fader block.
  if (!expanded) {
    if (!send) column.child(component(fader_block, block));
    column.child(component(name_tile, name_tileProps{.name = data->title,
                                                     .color = data->color,
                                                     .number = data->number,
                                                     .locked = p.locked,
                                                     .onclick = open_strip}));
  }
  // Added last so that the overlays follow the column's other content, and before the column is
  // moved into the fragment below.
  add_mode_overlays(column, v, modes, done, copy, copy_source, menu, p.layer);
  if (!expanded || send) return column;
  // An expanded strip gets its fader in a second column beside the first, with the same colour
  // classes. An expanded send has returned already with a single column.
  return fragment(
      {std::move(column),
       el("div").cls("cv-strip cv-strip-level" + colors).child(component(fader_block, block))});
}

// Wraps a plain id in the signal that strip_column wants. use_signal takes its argument only on
// the first render, so a later change of p.id has to be set by hand.
VNode placed_column(const placed_columnProps& p) {
  auto id = use_signal(p.id);
  // peek keeps this component from subscribing to its own signal, and the comparison avoids a
  // needless set when the id is unchanged.
  if (id.peek() != p.id) id.set(p.id);
  return component(strip_column, strip_columnProps{.index = p.index,
                                                   .id = id,
                                                   .layer = p.layer,
                                                   .expanded = p.expanded,
                                                   .locked = p.locked,
                                                   .follows = p.follows});
}

// GCC 12's false -Wmaybe-uninitialized: `*offset` is read only with `knob`, which needs it set.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Draws a slot without a strip. A click opens the slot, unless a paste or a spill is under way.
VNode empty_column(const empty_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto* row = try_use_context<RotaryRow>();
  const auto* copy = try_use_context<app::stores::CopyMode>();
  const auto& open = use_context<app::stores::EmptySlotOpen>();
  const auto& modes = use_context<app::console::Modes>();
  // A spill makes the slot inert too: the page then shows a group's members, so the slot does not
  // stand for a free place of the layer.
  const bool inert = (copy && copy->source.get()) || modes.spill.get().has_value();
  const auto offset = row ? row->offset.get() : std::nullopt;
  const auto mode = settings.field<&settings::Settings::rotary_mode>().get();
  // An empty slot has a knob only in the Send and Custom modes, in the Standard view and where the
  // row has given an offset. The offset is tested first because the style below reads it without a
  // check.
  const bool knob = offset &&
                    (mode == proto::RotaryMode::Send || mode == proto::RotaryMode::Custom) &&
                    settings.field<&settings::Settings::home_view>().get() == HomeView::Standard;
  (void)engine;
  auto column = el("div")
                    .cls(inert ? "cv-strip empty inert" : "cv-strip empty")
                    .on("click", [settings, open, place = app::console::Place{p.layer, p.slot},
                                  inert](const Event&) {
                      if (!inert) open_empty_slot(settings, open, place, true);
                    });
  // The empty click handler with stop keeps a press on the knob from reaching the column and
  // opening the slot.
  if (knob)
    column.child(el("div")
                     .cls("cv-rotaries")
                     .attr("style", "position: absolute; top: " + fmt::format("{}", *offset) +
                                        "px; left: 3px; right: 3px")
                     .on("click", [](const Event&) {}, {.stop = true})
                     .child(component(column_rotary, column_rotaryProps{.slot = p.slot})));
  if (p.locked) column.child(component(slot_lock));
  // Added after the knob and the lock, so an empty slot can be the target of a swap as well.
  return column.child(component(swap_hit, swap_hitProps{p.layer, p.slot}));
}
#pragma GCC diagnostic pop

}  // namespace ui::console
