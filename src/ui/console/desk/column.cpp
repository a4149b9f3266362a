#include "src/ui/console/desk/column.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/column_lines.hpp"
#include "src/ui/app/console_globals.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/column_rotary.hpp"
#include "src/ui/console/desk/names.hpp"
#include "src/ui/console/desk/swap.hpp"
#include "src/ui/console/fader_block.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/main_window/app_signals.hpp"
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

TapMark tap_mark_of(const proto::Strip& strip, bool expanded) {
  if (!expanded || strip.is_send()) return std::nullopt;
  const auto before_fader = [&]() -> TapMark {
    const auto it = std::find(strip.order.begin(), strip.order.end(), Stage::Fader);
    if (it == strip.order.end() || it == strip.order.begin()) return tap_mark::Input{};
    const auto stage = *(it - 1);
    if (stage == Stage::Inserts) return tap_mark::Insert{4};
    return tap_mark::Stage{stage};
  };
  return std::visit(
      [&](const auto& t) -> TapMark {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, proto::tap::Input>)
          return tap_mark::Input{};
        else if constexpr (std::is_same_v<T, proto::tap::AfterInsert>)
          return tap_mark::Insert{std::min<std::uint8_t>(t.slot, 4)};
        else if constexpr (std::is_same_v<T, proto::tap::AfterStage>) {
          if (t.stage == Stage::Inserts || t.stage == Stage::Fader) return before_fader();
          return tap_mark::Stage{t.stage};
        } else if constexpr (std::is_same_v<T, proto::tap::AfterAutomix>)
          return tap_mark::Fader{};
        else
          return before_fader();
      },
      static_cast<const proto::Tap::variant&>(strip.send_tap));
}

std::string insert_class(const Column& data, std::uint8_t slot,
                         const std::optional<settings::Section>& section) {
  std::string cls = "cv-insert";
  const auto& inserts = data.strip.inserts;
  const proto::InsertKind* kind =
      slot < inserts.size() && inserts[slot] ? &*inserts[slot] : nullptr;
  if (kind) {
    cls += " used";
    if (kind->vst3() && kind->vst3()->off) cls += " off";
    const auto& h = data.health;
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
    if (kind->vst3() &&
        std::find(data.failed.begin(), data.failed.end(), slot) != data.failed.end())
      cls += " crashed";
  }
  if (section && *section == settings::Section{sec::Insert{slot}}) cls += " active";
  return cls;
}

std::size_t output_rows_for(double height) {
  const double n = std::trunc((height - 45) / 26);
  if (!(n >= 3)) return 2;
  return static_cast<std::size_t>(std::min(n, 1e6));
}

std::size_t member_rows_for(double height) {
  const double n = std::trunc((height + 2) / 26);
  return n > 0 ? static_cast<std::size_t>(std::min(n, 1e6)) : 0;
}

PasteRun paste_run(const proto::MixerState& state, std::uint16_t layer, std::size_t index,
                   std::size_t count, proto::StripId source,
                   const std::optional<proto::StripId>& spill) {
  PasteRun out;
  const auto keep = [&](std::optional<proto::StripId> id) {
    return id && *id != source &&
           std::find(out.strips.begin(), out.strips.end(), *id) != out.strips.end();
  };
  const auto* spilled_strip = spill ? proto::find_strip(state.strips, *spill) : nullptr;
  if (spilled_strip && spilled_strip->is_control()) {
    // The page shows the members, not the layer: the run stays on the page.
    const auto page = page_slots(state, layer, spill);
    const std::size_t end = std::min(page.size(), index + std::min(count, PAGE_SLOTS));
    for (std::size_t i = index; i < end; ++i) {
      const auto& id = page[i];
      const auto* s = id ? proto::find_strip(state.strips, *id) : nullptr;
      if (!s || !s->is_ordinary() || *id == source) continue;
      if (std::find(out.strips.begin(), out.strips.end(), *id) == out.strips.end())
        out.strips.push_back(*id);
    }
    for (std::size_t i = index; i < end; ++i)
      if (keep(page[i])) out.places.push_back({layer, static_cast<std::uint8_t>(i)});
    return out;
  }
  out.strips = channel_run(state, std::uint64_t{layer} * PAGE_SLOTS + index, count);
  std::erase(out.strips, source);
  for (const auto& p : slots_from(state, layer, static_cast<std::uint8_t>(index), count))
    if (keep(slot_content(state, p))) out.places.push_back(p);
  return out;
}

namespace {

// Opens a section when the column is lit or on an edit page, else selects it.
struct Handlers {
  connection::Engine engine;
  settings::SettingsStore settings;
  proto::StripId id;
  std::optional<std::size_t> index;
  std::uint16_t layer = 0;
  bool expanded = false;
  bool lit = false;

  void select() const {
    if (index)
      settings.select_at(id, layer, *index);
    else
      settings.select_strip(id);
  }
  void open(settings::Section section) const {
    if (expanded || lit)
      settings.edit(id, std::move(section));
    else
      select();
  }
  void members() const {
    if (!(expanded || lit)) return select();
    settings.set_layout_tab(settings::LayoutTab::ControlStrips);
    settings.field<&settings::Settings::view>().set(settings::View::Layout);
    settings.save_soon();
  }
  std::function<void(const Event&)> opens(settings::Section section) const {
    return [h = *this, section](const Event&) { h.open(section); };
  }
};

VNode tag(const char* title, const char* text_, const char* style = nullptr) {
  auto t = el("span").cls("cv-level-tag").attr("title", title);
  if (style) t.attr("style", style);
  return t.child(text(text_));
}
constexpr const char* TAP_TITLE =
    "New Pre outputs from this strip tap here (Edit \u203a Input \u203a Pre Tap)";
VNode tap_tag(const char* style = nullptr) {
  return tag(TAP_TITLE, "TAP", style);
}
VNode gang_tag() {
  return tag("Shared through a control strip", "GANG");
}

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
std::string stock_label(const proto::Strip& strip, Stage s) {
  return proto::stage_name(std::min(s, Stage::Sat), strip.section.gate.mode);
}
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

std::string float_text(float v) {
  return fmt::format("{}", v);
}

std::vector<VNode> processing_rows(const Column& data,
                                   const std::optional<settings::Section>& section, bool expanded,
                                   const Handlers& h) {
  const auto& strip = data.strip;
  const auto tap = tap_mark_of(strip, expanded);
  const auto id = std::to_string(strip.id.value);
  std::vector<VNode> rows;
  for (const auto stage : strip.order) {
    if (stage == Stage::Inserts) {
      for (std::uint8_t i = 0; i < 5; ++i) {
        const auto& inserts = strip.inserts;
        const proto::InsertKind* kind = i < inserts.size() && inserts[i] ? &*inserts[i] : nullptr;
        auto row =
            el("div")
                .cls(insert_class(data, i, section))
                .attr("data-press", "true")
                .on("click", h.opens(sec::Insert{i}), {.stop = true})
                .child(el("span").cls("cv-insert-no").child(text(std::to_string(i + 1))))
                .child(el("span").cls("label").child(text(kind ? kind->label() : std::string())));
        if (kind)
          if (const auto* d = std::get_if<proto::insert::TestDelay>(kind))
            row.child(el("span").cls("label placeholder").child(text(std::to_string(d->n))));
        if (tap == TapMark{tap_mark::Insert{i}}) row.child(tap_tag());
        if (expanded && data.slots_shared[i]) row.child(gang_tag());
        rows.push_back(std::move(row));
      }
    } else if (stage == Stage::Fader) {
      if (strip.is_send()) continue;
      const bool active = section && *section == settings::Section{sec::Automix{}};
      auto cell =
          el("div")
              .cls("cv-automix-cell")
              .child(component(meter::automix_bar,
                               meter::automix_barProps{.strip = strip.id.value,
                                                       .active = data.automix && data.automix->on,
                                                       .behind = true}))
              .child(el("span").cls("label").child(
                  text(data.automix ? data.automix->name : "Automix")));
      if (tap == TapMark{tap_mark::Fader{}}) cell.child(tap_tag("position: relative"));
      rows.push_back(el("div")
                         .cls(strip.mute ? "cv-fader-row muted" : "cv-fader-row")
                         .child(el("div")
                                    .cls(std::string("cv-insert used") +
                                         (data.automix ? "" : " off") + (active ? " active" : ""))
                                    .attr("data-press", "true")
                                    .on("click", h.opens(sec::Automix{}), {.stop = true})
                                    .child(el("span").cls("cv-insert-no").child(text("A")))
                                    .child(std::move(cell)))
                         .child(component(fader_line, fader_lineProps{.db = strip.fader_db,
                                                                      .muted = strip.mute})));
    } else {
      const bool on = stock_on(strip, stage);
      const bool active = section && *section == settings::Section{sec::Stage{stage}};
      auto row =
          el("div")
              .cls(std::string("cv-insert used") + (on ? "" : " off") + (active ? " active" : ""))
              .attr("data-press", "true")
              .on("click", h.opens(sec::Stage{stage}), {.stop = true});
      if (const char* g = gr_letter(stage); g && on)
        row.child(el("div")
                      .cls("cv-insert-gr")
                      .attr("data-meter", g + id + "-0")
                      .child(el("div").cls("cv-gr-fill")));
      row.child(el("span").cls("cv-insert-no").child(text(stock_letter(stage))))
          .child(el("span").cls("label").child(text(stock_label(strip, stage))));
      if (tap == TapMark{tap_mark::Stage{stage}}) row.child(tap_tag());
      if (expanded && data.stages_shared[static_cast<std::size_t>(stage)]) row.child(gang_tag());
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

void paste(const connection::Engine& engine, const settings::SettingsStore& settings,
           const strip_files::CopyMode& copy, std::pair<proto::StripId, proto::StripParts> source,
           std::optional<std::size_t> index, std::uint16_t column_layer) {
  const auto& state = engine.state.peek();
  if (!state || !index) return;
  const auto layers = state->layers.size();
  const std::uint16_t layer =
      layers == 0 ? 0
                  : std::min<std::uint16_t>(settings.field<&settings::Settings::layer>().peek(),
                                            static_cast<std::uint16_t>(layers - 1));
  const auto [from, parts] = source;
  const auto run = paste_run(*state, layer, *index, copy.count.peek(), from, SPILL.peek());
  const auto* named = proto::find_strip(state->strips, from);
  const std::string name = named ? named->name : std::string();
  std::vector<proto::Command> commands;
  for (const auto t : run.strips) commands.emplace_back(proto::cmd::CopyStrip{from, t, parts});
  if (commands.empty()) return;
  const auto sent = engine.send_run(std::move(commands));
  // A paste that sent nothing keeps the mode for another tap.
  if (sent == 0) return;
  if (std::any_of(run.places.begin(), run.places.end(),
                  [&](const Place& p) { return p.first != column_layer; }))
    engine.notices.offer(
        notices::kInfo,
        fmt::format("{} pasted onto {} channels, on into the next layer", name, sent));
  show_done(run.places, "\u2713 Pasted");
  copy.source.set(std::nullopt);
}

}  // namespace

VNode strip_column(const strip_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  auto* order = try_use_context<order::OrderMode>();
  const auto* lit_slot = try_use_context<LitSlot>();
  const auto* copy = try_use_context<strip_files::CopyMode>();
  const auto* swap = try_use_context<strip_files::SwapMode>();
  const auto* output_rows = try_use_context<OutputRows>();
  auto data_memo = use_column(p.id, engine);
  auto member_rows = use_signal<std::size_t>(0);
  const std::optional<order::OrderMode> order_mode = order ? std::optional(*order) : std::nullopt;
  const bool expanded = p.expanded;
  // Another strip on an edit page, or none, ends a reorder in progress.
  use_effect([id = p.id, order_mode, expanded] {
    (void)id.get();
    if (expanded && order_mode) order_mode->on.set(false);
  });
  use_drop([order_mode, expanded] {
    if (expanded && order_mode) order_mode->on.set(false);
  });
  const auto& data = data_memo.get();
  if (!data) return placeholder();
  const auto& strip = data->strip;
  const auto id = strip.id;
  const bool control = strip.is_control();
  const bool send = strip.is_send();
  const bool editor = strip.is_editor();
  const bool plain = strip.is_ordinary();
  const HomeView view =
      p.index ? settings.field<&settings::Settings::home_view>().get() : HomeView::Standard;
  const std::optional<settings::Section> section =
      expanded ? std::optional(settings.field<&settings::Settings::section>().get()) : std::nullopt;
  const auto empty = settings.field<&settings::Settings::empty_slot>().get();
  const auto selected = settings.field<&settings::Settings::selected_strip>().get();
  const bool lit =
      !expanded && !empty && selected == id && (!lit_slot || lit_slot->memo.get() == p.index);
  const auto copy_source = copy ? copy->source.get() : strip_files::CopySource{};
  const bool shown_selected =
      lit && !copy_source && !strip_files::POPUP_MARKS.get() && !(swap && swap->source.get());
  const auto colors = color_classes(data->color);
  const Handlers h{engine, settings, id, p.index, p.layer, expanded, lit};
  const auto is = [&](const settings::Section& s) { return section && *section == s; };
  const bool standard = view == HomeView::Standard;
  const bool outputs_view = view == HomeView::Outputs;

  auto column = el("div")
                    .cls("cv-strip" +
                         std::string(expanded         ? " expanded"
                                     : shown_selected ? " selected"
                                                      : "") +
                         colors)
                    .attr("data-cv-strip", std::to_string(id.value));
  column.on("click", [h](const Event&) {
    if (!h.expanded) h.select();
  });
  const auto open_strip = [h](const Event&) { h.open(sec::Strip{}); };
  if (expanded)
    column.child(component(
        name_tile, name_tileProps{.name = data->title,
                                  .color = data->color,
                                  .class_ = is(sec::Strip{}) ? "active" : "",
                                  .number = data->number,
                                  .onclick = editor ? ClickHandler{} : ClickHandler{open_strip}}));

  // The body tiles.
  const std::size_t members = data->members.size();
  std::vector<VNode> tiles;
  const auto members_click = [h](const Event&) { h.members(); };
  if (control && (standard || outputs_view)) {
    const std::size_t rows = expanded ? std::max<std::size_t>(members, 2) : 2;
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
                component(member_lines, member_linesProps{.titles = data->members, .rows = rows})));
  }
  if (plain && (standard || outputs_view)) {
    auto caption = el("div").cls("cv-tile-caption cv-row").child(el("span").child(text("Input")));
    if (tap_mark_of(strip, expanded) == TapMark{tap_mark::Input{}}) caption.child(tap_tag());
    tiles.push_back(
        el("div")
            .cls(is(sec::Input{}) ? "cv-tile active" : "cv-tile")
            .attr("data-press", "true")
            .attr("style", "--cv-rows: 2")
            .on("click", h.opens(sec::Input{}), {.stop = true})
            .child(std::move(caption))
            .child(component(slot_lines,
                             slot_linesProps{.lines = data->inputs, .rows = 2, .metered = true})));
  }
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
  if ((standard || outputs_view) && !(control && expanded)) {
    auto tile = el("div").cls("cv-tile").attr(
        "style", std::string("--cv-rows: 11; ") + (control ? "visibility: hidden;" : ""));
    tile.child(el("div").cls("cv-tile-caption").child(text("Inserts")));
    const bool ordering = order_mode && order_mode->on.get();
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
  std::optional<VNode> rotaries;
  if (!send) {
    if (view != HomeView::Faders && !editor && !(control && expanded)) {
      const bool page_rows = (outputs_view || view == HomeView::Stock) && output_rows;
      const std::size_t rows = page_rows ? output_rows->rows.get() : 2;
      const float pan = strip.pan;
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
                const auto n = output_rows_for(e.data.height);
                if (rows_signal && rows_signal->peek() != n) rows_signal->set(n);
              })
              .child(el("div").cls("cv-tile-caption").child(text("Outputs")))
              .child(component(
                  slot_lines,
                  slot_linesProps{.lines = data->outputs, .rows = rows, .metered = false}))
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
      if ((outputs_view || view == HomeView::Stock) && output_rows)
        tile.child(
            component(fader_line, fader_lineProps{.db = strip.fader_db, .muted = strip.mute}));
      tiles.push_back(std::move(tile));
    }
    if (p.index && standard) {
      auto row = el("div").cls("cv-rotaries").on("click", [](const Event&) {}, {.stop = true});
      const auto mode = settings.field<&settings::Settings::rotary_mode>().get();
      if (!control || mode == proto::RotaryMode::Send || mode == proto::RotaryMode::Custom)
        row.child(component(column_rotary, column_rotaryProps{.strip = strip, .slot = *p.index}));
      rotaries = std::move(row);
    }
  }
  if (control && standard && !expanded) {
    const std::size_t shown_rows =
        std::clamp<std::size_t>(member_rows.get(), std::min<std::size_t>(1, members), members);
    column.child(
        el("div")
            .cls("cv-members-wrap")
            .add_children(std::move(tiles))
            .child(el("div")
                       .cls("cv-tile cv-members-over")
                       .attr("data-press", "true")
                       .on("click", members_click, {.stop = true})
                       .child(el("div")
                                  .cls("cv-tile-caption cv-row")
                                  .child(el("span").child(text("Members")))
                                  .child(el("span")
                                             .cls("cv-level-tag")
                                             .child(text(std::to_string(members)))))
                       .child(el("div")
                                  .cls("cv-members-list")
                                  .resized([member_rows](const Event& e) {
                                    const auto n = member_rows_for(e.data.height);
                                    if (member_rows.peek() != n) member_rows.set(n);
                                  })
                                  .child(component(member_lines,
                                                   member_linesProps{.titles = data->members,
                                                                     .rows = shown_rows})))));
  } else {
    column.add_children(std::move(tiles));
  }
  if (rotaries) column.child(std::move(*rotaries));

  const fader_blockProps block{.id = p.id,
                               .data = *data,
                               .index = p.index,
                               .layer = p.layer,
                               .expanded = expanded,
                               .follows = p.follows,
                               .view = view,
                               .lit = lit};
  if (!expanded) {
    if (!send) column.child(component(fader_block, block));
    column.child(component(name_tile, name_tileProps{.name = data->title,
                                                     .color = data->color,
                                                     .number = data->number,
                                                     .locked = p.locked,
                                                     .onclick = open_strip}));
  }
  // The overlays of the console's modes.
  const auto stop = [](const Event&) {};
  if (control && copy_source)
    column.child(el("div")
                     .cls("cv-mode-block")
                     .on("pointerdown", stop, {.stop = true})
                     .on("click", stop, {.stop = true}));
  if (copy_source && !control && !send) {
    const bool is_source = copy_source->first == id;
    auto hit = el("div")
                   .cls(is_source ? "cv-copy-hit source" : "cv-copy-hit")
                   .attr("data-press", "true")
                   .on("pointerdown", stop, {.stop = true})
                   .on("click",
                       [engine, settings, mode = *copy, source = *copy_source, index = p.index,
                        layer = p.layer](const Event&) {
                         paste(engine, settings, mode, source, index, layer);
                       },
                       {.stop = true});
    if (is_source) hit.child(el("span").cls("cv-copy-tag").child(text("Source")));
    column.child(std::move(hit));
  }
  if (p.index && !expanded)
    column.child(component(swap_hit, swap_hitProps{p.layer, static_cast<std::uint8_t>(*p.index)}));
  if (p.index && !expanded)
    if (const auto& mark = DONE_MARK.get()) {
      const Place here{p.layer, static_cast<std::uint8_t>(*p.index)};
      if (std::find(mark->places.begin(), mark->places.end(), here) != mark->places.end())
        column.child(
            el("div")
                .cls("cv-copy-hit cv-just-done")
                .child(el("span").cls("cv-copy-tag").child(text(std::string(mark->text)))));
    }
  if (!expanded)
    if (const auto& marks = strip_files::POPUP_MARKS.get()) {
      const bool listed = std::find(marks->begin(), marks->end(), id) != marks->end();
      auto mark =
          el("div").cls(listed ? "cv-copy-hit cv-popup-mark source" : "cv-copy-hit cv-popup-mark");
      if (listed) mark.child(el("span").cls("cv-copy-tag").child(text("Reset")));
      column.child(std::move(mark));
    }
  if (!expanded || send) return column;
  return fragment(
      {std::move(column),
       el("div").cls("cv-strip cv-strip-level" + colors).child(component(fader_block, block))});
}

VNode placed_column(const placed_columnProps& p) {
  auto id = use_signal(p.id);
  if (id.peek() != p.id) id.set(p.id);
  return component(strip_column, strip_columnProps{.index = p.index,
                                                   .id = id,
                                                   .layer = p.layer,
                                                   .expanded = p.expanded,
                                                   .locked = p.locked,
                                                   .follows = p.follows});
}

VNode empty_column(const empty_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto* row = try_use_context<RotaryRow>();
  const auto* copy = try_use_context<strip_files::CopyMode>();
  const bool inert = (copy && copy->source.get()) || SPILL.get().has_value();
  const auto offset = row ? row->offset.get() : std::nullopt;
  const auto mode = settings.field<&settings::Settings::rotary_mode>().get();
  const bool knob = offset &&
                    (mode == proto::RotaryMode::Send || mode == proto::RotaryMode::Custom) &&
                    settings.field<&settings::Settings::home_view>().get() == HomeView::Standard;
  (void)engine;
  auto column = el("div")
                    .cls(inert ? "cv-strip empty inert" : "cv-strip empty")
                    .on("click", [settings, place = Place{p.layer, p.slot}, inert](const Event&) {
                      if (!inert) open_empty_slot(settings, place, true);
                    });
  if (knob)
    column.child(el("div")
                     .cls("cv-rotaries")
                     .attr("style", "position: absolute; top: " + fmt::format("{}", *offset) +
                                        "px; left: 3px; right: 3px")
                     .on("click", [](const Event&) {}, {.stop = true})
                     .child(component(column_rotary, column_rotaryProps{.slot = p.slot})));
  if (p.locked) column.child(component(slot_lock));
  return column.child(component(swap_hit, swap_hitProps{p.layer, p.slot}));
}

}  // namespace ui::console
