// The console column's parts: the body tiles, the rotary row and a control strip's members.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/app/console/column_lines.hpp"
#include "src/ui/console/column_rotary.hpp"
#include "src/ui/console/desk/column_parts.hpp"
#include "src/ui/console/fader_block.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/order/order_rows.hpp"

namespace ui::console {

using namespace ui::vdom;
using proto::HomeView;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::Stage;
namespace sec = settings::section;

namespace {

// A null `style` leaves the attribute out altogether instead of writing an empty one, so the tag's
// look then comes from its class alone.
VNode tag(const char* title, const char* text_, const char* style = nullptr) {
  auto t = el("span").cls("cv-level-tag").attr("title", title);
  if (style) t.attr("style", style);
  return t.child(text(text_));
}
constexpr const char* TAP_TITLE =
    "New Pre outputs from this strip tap here (Edit \u203a Input \u203a Pre Tap)";
// Shared by the input caption, the insert rows, the stock rows and the automix cell. Each caller
// first compares the strip's tap mark with its own position.
VNode tap_tag(const char* style = nullptr) {
  return tag(TAP_TITLE, "TAP", style);
}
VNode gang_tag() {
  return tag("Shared through a control strip", "GANG");
}

// The letter takes the place of the slot number that an insert row shows. `processing_rows`
// handles Inserts and Fader in branches of their own, so the default isn't reached for those two
// from there.
const char* stock_letter(Stage s) {
  switch (s) {
    case Stage::Gate:
      return "G";
    case Stage::Eq:
      return "E";
    case Stage::Comp:
      return "C";
    case Stage::DeEsser:
      return "D";
    default:
      return "S";
  }
}
// The `min` names any stage whose enumerator lies above Sat as Sat, in the way the default cases
// around it fall back to Sat. The gate's mode is handed over for every stage, not just for the
// gate.
std::string stock_label(const proto::Strip& strip, Stage s) {
  return proto::stage_name(std::min(s, Stage::Sat), strip.section.gate.mode);
}
// The default reads Sat's switch, so a stage added to the enum would silently show Sat's state
// until it gets a case here.
bool stock_on(const proto::Strip& strip, Stage s) {
  switch (s) {
    case Stage::Gate:
      return strip.section.gate.on;
    case Stage::Eq:
      return strip.section.eq.on;
    case Stage::Comp:
      return strip.section.comp.on;
    case Stage::DeEsser:
      return strip.section.deess.on;
    default:
      return strip.section.sat.on;
  }
}
// Prefix of the row's `data-meter` key, not a caption: Comp is "k" here but "C" in `stock_letter`,
// so the two tables can't be merged. Null means the stage has no gain reduction strip, and the
// caller must test for it before building the key.
const char* gr_letter(Stage s) {
  switch (s) {
    case Stage::Gate:
      return "g";
    case Stage::Eq:
      return "e";
    case Stage::Comp:
      return "k";
    case Stage::DeEsser:
      return "d";
    default:
      return nullptr;
  }
}

// Formats for inline CSS. fmt's plain "{}" ignores the locale, so the decimal mark stays a point,
// as in 37.5; a decimal comma would make the percentage invalid.
std::string float_text(float v) {
  return fmt::format("{}", v);
}

// Walks the strip's own processing order, so the rows stand in the order the signal takes. One
// entry may give several rows or none: Inserts gives five, Fader gives one block holding automix
// and the fader line, or nothing on a send strip, and any other stage gives one.
std::vector<VNode> processing_rows(const Column& data,
                                   const std::optional<settings::Section>& section, bool expanded,
                                   const Handlers& h) {
  const auto& strip = data.strip;
  // Stays empty when there is nothing to mark. An empty optional never equals an engaged one, so
  // the comparisons below need no separate check.
  const auto tap = tap_mark_of(strip, expanded);
  const auto id = std::to_string(strip.id.value);
  std::vector<VNode> rows;
  for (const auto stage : strip.order) {
    if (stage == Stage::Inserts) {
      // All five slots get a row, empty ones too, so that a click can open an unused slot. `i`
      // counts from 0 in the section and the tap mark, while the row shows `i + 1`.
      for (std::uint8_t i = 0; i < 5; ++i) {
        const auto& inserts = strip.inserts;
        // A list shorter than five and an empty slot both end up as null, which gives a blank
        // label and no title. The pointer refers into the strip's own list and is used only within
        // this pass.
        const proto::InsertKind* kind = i < inserts.size() && inserts[i] ? &*inserts[i] : nullptr;
        auto row =
            el("div")
                .cls(insert_class(data, i, section))
                .attr("data-press", "true")
                .on("click", h.opens(sec::Insert{i}), {.stop = true})
                .child(el("span").cls("cv-insert-no").child(text(std::to_string(i + 1))))
                .child(el("span").cls("label").child(text(kind ? kind->label() : std::string())));
        // A plug-in's name cut by the column's room reads whole under the pointer.
        if (kind) {
          std::string hint = kind->label();
          // The test delay's number goes both into the row and into the title, so with `n` of 3
          // the title reads as the label followed by " 3".
          if (const auto* d = std::get_if<proto::insert::TestDelay>(kind)) {
            row.child(el("span").cls("label placeholder").child(text(std::to_string(d->n))));
            hint += " " + std::to_string(d->n);
          }
          row.attr("title", hint);
        }
        if (tap == TapMark{tap_mark::Insert{i}}) row.child(tap_tag());
        // Sharing is marked on the expanded strip only. The index is the slot number, so
        // `slots_shared` has to cover all five slots, however short the insert list is.
        if (expanded && data.slots_shared[i]) row.child(gang_tag());
        rows.push_back(std::move(row));
      }
    } else if (stage == Stage::Fader) {
      // A send strip shows neither the automix cell nor the fader line, even though its order
      // contains the Fader stage.
      if (strip.is_send()) continue;
      const bool active = section && *section == settings::Section{sec::Automix{}};
      // The bar is lit only when an automix is assigned and on. Without an assignment the cell
      // falls back to the plain word "Automix" for both label and title.
      auto cell =
          el("div")
              .cls("cv-automix-cell")
              .child(component(meter::automix_bar,
                               meter::automix_barProps{.strip = strip.id.value,
                                                       .active = data.automix && data.automix->on,
                                                       .behind = true}))
              .child(el("span").cls("label").child(
                  text(data.automix ? data.automix->name : "Automix")))
              .attr("title", data.automix ? data.automix->name : "Automix");
      if (tap == TapMark{tap_mark::Fader{}}) cell.child(tap_tag("position: relative"));
      // Here "off" means that no automix is assigned. One that is assigned but switched off keeps
      // the normal look, and only its bar goes inactive. Mute is shown on the outer row, around
      // both the automix cell and the fader line.
      rows.push_back(el("div")
                         .cls(strip.mute ? "cv-fader-row muted" : "cv-fader-row")
                         .child(el("div")
                                    .cls(std::string("cv-insert used") +
                                         (data.automix ? "" : " off") + (active ? " active" : ""))
                                    .attr("data-press", "true")
                                    .on("click", h.opens(sec::Automix{}), {.stop = true})
                                    .child(el("span").cls("cv-insert-no").child(text("A")))
                                    .child(std::move(cell)))
                         .child(component(app::console::fader_line,
                                          app::console::fader_lineProps{.db = strip.fader_db,
                                                                        .muted = strip.mute})));
    } else {
      const bool on = stock_on(strip, stage);
      const bool active = section && *section == settings::Section{sec::Stage{stage}};
      auto row =
          el("div")
              .cls(std::string("cv-insert used") + (on ? "" : " off") + (active ? " active" : ""))
              .attr("data-press", "true")
              .on("click", h.opens(sec::Stage{stage}), {.stop = true});
      // The meter needs both a prefix and a stage that is on, so a bypassed stage has no meter
      // element. The key joins prefix, strip id and "-0": the compressor of strip 7 gives "k7-0".
      if (const char* g = gr_letter(stage); g && on)
        row.child(el("div")
                      .cls("cv-insert-gr")
                      .attr("data-meter", g + id + "-0")
                      .child(el("div").cls("cv-meter-parts").child(el("div").cls("cv-gr-fill"))));
      row.attr("title", stock_label(strip, stage))
          .child(el("span").cls("cv-insert-no").child(text(stock_letter(stage))))
          .child(el("span").cls("label").child(text(stock_label(strip, stage))));
      if (tap == TapMark{tap_mark::Stage{stage}}) row.child(tap_tag());
      // Indexed by the enumerator's value, so `stages_shared` must follow the numbering of
      // `Stage`, not the strip's processing order.
      if (expanded && data.stages_shared[static_cast<std::size_t>(stage)]) row.child(gang_tag());
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

// Returns the tiles from top to bottom, chosen by view and strip kind. `rotaries` is a second
// result, handed back apart so the caller can place it elsewhere. It is assigned only for a strip
// that is no send, sits in a page slot and is shown in the Standard view; otherwise it keeps what
// the caller passed in.
std::vector<VNode> column_tiles(const ColumnView& v, std::optional<VNode>& rotaries) {
  const Column* data = &v.data;
  const auto& strip = data->strip;
  const auto id = strip.id;
  const bool control = strip.is_control();
  const bool send = strip.is_send();
  const bool editor = strip.is_editor();
  const bool plain = strip.is_ordinary();
  const auto& h = v.h;
  const auto& settings = h.settings;
  const bool expanded = v.expanded;
  const auto view = v.view;
  const auto& section = v.section;
  const auto& order_mode = v.order_mode;
  const auto* output_rows = v.output_rows;
  const bool standard = view == HomeView::Standard;
  const bool outputs_view = view == HomeView::Outputs;
  const auto is = [&](const settings::Section& s) { return v.is(s); };
  const std::size_t members = data->members.size();
  std::vector<VNode> tiles;
  // Captures the handlers by value, because the click comes after this function has returned.
  const auto members_click = [h](const Event&) { h.members(); };
  if (control && (standard || outputs_view)) {
    // Expanded, the tile grows with the list but never drops below two rows: 5 members give 5
    // rows, 1 or none gives 2. Collapsed, it is always two.
    const std::size_t rows = expanded ? std::max<std::size_t>(members, 2) : 2;
    // In the collapsed Standard view the tile is hidden through `visibility`, which keeps its box
    // in the layout, so the tiles below stay where they would be with it shown. `members_over`
    // draws the visible list.
    tiles.push_back(
        el("div")
            .cls(is(sec::Strip{}) ? "cv-tile active" : "cv-tile")
            .attr("data-press", "true")
            .attr("style", "--cv-rows: " + std::to_string(rows) +
                               (!expanded && standard ? "; visibility: hidden" : ""))
            .on("click", members_click, {.stop = true})
            .child(el("div")
                       .cls("cv-tile-caption cv-row")
                       .child(el("span").child(text("Members")))
                       .child(el("span").cls("cv-level-tag").child(text(std::to_string(members)))))
            .child(
                component(app::console::member_lines,
                          app::console::member_linesProps{.titles = data->members, .rows = rows})));
  }
  if (plain && (standard || outputs_view)) {
    auto caption = el("div").cls("cv-tile-caption cv-row").child(el("span").child(text("Input")));
    if (tap_mark_of(strip, expanded) == TapMark{tap_mark::Input{}}) caption.child(tap_tag());
    tiles.push_back(el("div")
                        .cls(is(sec::Input{}) ? "cv-tile active" : "cv-tile")
                        .attr("data-press", "true")
                        .attr("style", "--cv-rows: 2")
                        .on("click", h.opens(sec::Input{}), {.stop = true})
                        .child(std::move(caption))
                        .child(component(app::console::slot_lines,
                                         app::console::slot_linesProps{
                                             .lines = data->inputs, .rows = 2, .metered = true})));
  }
  // The Faders view gets this tile alone, whatever the strip's kind: every other tile's condition
  // excludes that view. Edit always lands on the Eq stage.
  if (view == HomeView::Faders)
    tiles.push_back(
        el("div")
            .cls("cv-tile")
            .child(component(default_button,
                             default_buttonProps{
                                 .text = "Edit",
                                 .class_ = "cv-home-edit",
                                 .onclick = [h](const Event&) { h.open(sec::Stage{Stage::Eq}); }}))
            .child(component(meter::load_bar,
                             meter::load_barProps{id.value, data->health.has_value()})));
  // An expanded control strip drops this tile entirely, whereas a collapsed one keeps it invisible
  // so that its height still counts.
  if ((standard || outputs_view) && !(control && expanded)) {
    auto tile = el("div").cls("cv-tile").attr(
        "style", std::string("--cv-rows: 11; ") + (control ? "visibility: hidden;" : ""));
    tile.child(el("div").cls("cv-tile-caption").child(text("Inserts")));
    const bool ordering = order_mode && order_mode->on.get();
    // The button needs the expanded strip, but the switch to draggable rows below depends on the
    // mode alone.
    if (order_mode && expanded)
      tile.child(
          component(default_button,
                    default_buttonProps{
                        .toggled = ordering,
                        .text = "Reorder",
                        .hint = "Reorder the blocks: drag a row. A plugin that moves reloads with "
                                "its settings; a popped-out editor closes. Esc leaves",
                        .class_ = "cv-order-button",
                        .onclick = [on = order_mode->on](const Event&) { on.set(!on.peek()); }}));
    // Keyed by strip id, so that when the column turns to another strip the row editor starts
    // afresh instead of carrying its state over.
    if (ordering)
      tile.child(component(order::order_rows, order::order_rowsProps{strip})
                     .with_key(std::to_string(id.value)));
    else
      tile.child(el("div")
                     .cls("cv-insert-rows")
                     .add_children(processing_rows(*data, section, expanded, h)));
    tile.child(
        component(meter::load_bar, meter::load_barProps{id.value, data->health.has_value()}));
    tiles.push_back(std::move(tile));
  }
  if (!send) {
    if (view != HomeView::Faders && !editor && !(control && expanded)) {
      // The measured row count applies in the Outputs and Stock views only. Elsewhere, or when no
      // `output_rows` was passed, the tile lists two rows.
      const bool page_rows = (outputs_view || view == HomeView::Stock) && output_rows;
      const std::size_t rows = page_rows ? output_rows->rows.get() : 2;
      const float pan = strip.pan;
      // Percentages along the track, for a pan from -1 to 1: `a` is the fill's left edge, `w` its
      // width, `c` the cap. The fill always runs between centre and cap. Pan -0.5 gives a 25, w
      // 25, c 25; pan 0.5 gives a 50, w 25, c 75. Nothing is clamped here, so a pan outside the
      // range would push the cap off the track.
      const float a = 50 + 50 * std::min(pan, 0.0f), w = 50 * std::abs(pan), c = 50 + 50 * pan;
      auto tile =
          el("div")
              .cls(std::string(is(sec::Output{}) ? "cv-tile active" : "cv-tile") +
                   " cv-tile-outputs")
              .attr("data-press", "true")
              .attr("style", "--cv-rows: " + std::to_string(expanded ? 2 : 3) + "; " +
                                 (control ? "visibility: hidden;" : ""))
              .on("click", h.opens(sec::Output{}), {.stop = true})
              .resized([rows_signal = output_rows ? std::optional(output_rows->rows)
                                                  : std::nullopt](const Event& e) {
                // Runs in every view that shows this tile, so the signal is kept up to date in the
                // Standard view as well, although the row count there is fixed.
                const auto n = output_rows_for(e.data.height);
                // Written only when the count changes. The count feeds back into this tile's
                // content, so setting it at every measurement could keep layout and rendering
                // chasing each other.
                if (rows_signal && rows_signal->peek() != n) rows_signal->set(n);
              })
              .child(el("div").cls("cv-tile-caption").child(text("Outputs")))
              .child(component(app::console::slot_lines,
                               app::console::slot_linesProps{
                                   .lines = data->outputs, .rows = rows, .metered = false}))
              .child(
                  el("div")
                      .cls("cv-line")
                      .attr("title", "Pan of this strip's bus assignments (Group outputs)")
                      .child(el("span").cls("cv-line-caption").child(text("Pan")))
                      .child(el("div")
                                 .cls("cv-line-track")
                                 .child(el("div")
                                            .cls("cv-line-fill")
                                            .attr("style", "left: " + float_text(a) +
                                                               "%; width: " + float_text(w) + "%"))
                                 .child(el("div").cls("cv-line-centre"))
                                 .child(el("div")
                                            .cls("cv-line-cap")
                                            .attr("style", "left: " + float_text(c) + "%"))));
      // Same condition as `page_rows`, so the fader line comes together with the measured row
      // count.
      if ((outputs_view || view == HomeView::Stock) && output_rows)
        tile.child(
            component(app::console::fader_line,
                      app::console::fader_lineProps{.db = strip.fader_db, .muted = strip.mute}));
      tiles.push_back(std::move(tile));
    }
    if (v.index && standard) {
      // The click handler is empty on purpose: it is there for its `stop` option, so that a click
      // between the rotaries doesn't act on the column around them.
      auto row = el("div").cls("cv-rotaries").on("click", [](const Event&) {}, {.stop = true});
      const auto mode = settings.field<&settings::Settings::rotary_mode>().get();
      // A control strip has a rotary in the Send and Custom modes only. In other modes the row is
      // still returned, but empty, so it keeps its place in the column.
      if (!control || mode == proto::RotaryMode::Send || mode == proto::RotaryMode::Custom)
        row.child(component(column_rotary, column_rotaryProps{.strip = strip, .slot = *v.index}));
      rotaries = std::move(row);
    }
  }
  return tiles;
}

// Lays the members list of a control strip over the tiles built by `column_tiles`, which are
// hidden there for a collapsed control strip and serve to hold the space. The tiles are taken by
// value and moved into the wrapper.
VNode members_over(std::vector<VNode> tiles, const ColumnView& v,
                   rx::Signal<std::size_t> member_rows) {
  const auto& data = &v.data;
  const std::size_t members = data->members.size();
  const auto members_click = [h = v.h](const Event&) { h.members(); };
  // The lower bound is itself capped by the member count, since `std::clamp` needs low not above
  // high. With 12 members, a measured 5 shows 5 and a measured 0 still shows 1; with 3 members, a
  // measured 8 shows 3; with none the result is 0.
  const std::size_t shown_rows =
      std::clamp<std::size_t>(member_rows.get(), std::min<std::size_t>(1, members), members);
  return el("div")
      .cls("cv-members-wrap")
      .add_children(std::move(tiles))
      .child(
          el("div")
              .cls("cv-tile cv-members-over")
              .attr("data-press", "true")
              .on("click", members_click, {.stop = true})
              .child(
                  el("div")
                      .cls("cv-tile-caption cv-row")
                      .child(el("span").child(text("Members")))
                      .child(el("span").cls("cv-level-tag").child(text(std::to_string(members)))))
              .child(el("div")
                         .cls("cv-members-list")
                         .resized([member_rows](const Event& e) {
                           // Stores what the height has room for, not what is shown. The limit to
                           // the member count is applied at render time, so the stored value stays
                           // right when members come or go without a resize.
                           const auto n = member_rows_for(e.data.height);
                           if (member_rows.peek() != n) member_rows.set(n);
                         })
                         .child(component(app::console::member_lines,
                                          app::console::member_linesProps{.titles = data->members,
                                                                          .rows = shown_rows}))));
}

}  // namespace ui::console
