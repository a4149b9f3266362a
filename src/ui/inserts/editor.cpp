/*
 * Builds the page of one insert slot from the mirrored mixer state. slot_view condenses that state
 * into a SlotView, which insert_editor holds in a memo and turns into a placeholder, the picker,
 * the test delay's form or a plug-in's page. A second pair of memos supplies the picker's lists.
 * The form's changes go out through set_insert, while what is drawn is read back from the engine's
 * state.
 */
#include "src/ui/inserts/editor.hpp"

#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/stepper/stepper.hpp"
#include "src/settings/store.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/inserts/picker.hpp"
#include "src/ui/inserts/process.hpp"
#include "src/ui/inserts/set_insert.hpp"
#include "src/ui/params/params.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// True when the chain has nothing to run or no usable device: no insert, device not open, or a
// block of 0 or above 1024. A block of 64 or 1024 passes, 2048 doesn't. slot_view then gives
// neither a note nor readiness.
bool blocked(const proto::MixerState& s, const proto::Strip& strip) {
  const auto* open = std::get_if<proto::device_state::Open>(&s.device_state);
  return !any_insert(strip) || !open || open->block == 0 || open->block > 1024;
}

// Embedded has no words because the area shows the editor itself then. The return after the switch
// covers a value outside the listed enumerators.
std::string editor_line(proto::EditorState e) {
  switch (e) {
    case proto::EditorState::None:
      return "Opening its editor\u2026";
    case proto::EditorState::Embedded:
      return "";
    case proto::EditorState::Floating:
      return "Shown in its own window: the lit window button brings it back here";
    case proto::EditorState::HeldBack:
      return "Not shown since its process crashed: the window button shows it";
    case proto::EditorState::NoEditor:
      return "This plugin has no editor";
    case proto::EditorState::Failed:
      return "Its editor didn't open here: the window button tries its own window";
  }
  return "";
}

struct PickerList {
  std::vector<std::pair<proto::InsertKind, std::string>> plugins;
  bool scanning = false;
  std::vector<std::string> intel;
  bool operator==(const PickerList&) const = default;
};

// The dash keeps pairs apart: strip 1 slot 12 gives "1-12", strip 11 slot 2 gives "11-2".
std::string key_of(proto::StripId strip, std::uint8_t slot) {
  return fmt::format("{}-{}", strip.value, static_cast<unsigned>(slot));
}

}  // namespace

std::optional<SlotView> slot_view(const proto::MixerState& s, proto::StripId id,
                                  std::uint8_t slot) {
  const auto* strip = proto::find_strip(s.strips, id);
  if (!strip) return std::nullopt;
  // Filled by position, so the order must follow SlotView's fields. The strip is copied, so the
  // view doesn't point into the state.
  SlotView v{*strip, rate_of(s), insert_status(s, *strip), std::nullopt, {}, false};
  // An empty load means no result has been reported yet, which is different from a reported
  // failure.
  if (const auto* load = load_of(s, id, slot)) v.load = *load;
  const auto* health = health_of(s, id);
  const bool muted = health && std::holds_alternative<proto::health::Bypassed>(*health);
  const bool starting = health && std::holds_alternative<proto::health::Starting>(*health);
  const bool block = blocked(s, *strip);
  const auto* ok = v.load ? std::get_if<proto::load_result::Ok>(&*v.load) : nullptr;
  // A plug-in that loaded but whose health is still Starting counts as ready, although its note
  // says it is loading.
  v.ready = ok && !block && !muted;
  // Loading covers two cases: no result yet on a strip that isn't muted, and a good result while
  // the strip is starting. A failed load matches neither branch, so its note stays empty, as does
  // a muted strip's.
  if (!block && ((!v.load && !muted) || (ok && starting)))
    v.note = "Loading\u2026";
  else if (!block && ok && !muted)
    v.note = editor_line(ok->info.editor);
  return v;
}

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. NaN needs its own test since it compares false with everything. 12.9 gives 12, -10
// gives 0, 5e9 gives 4294967295.
std::uint32_t delay_samples(double v) {
  if (std::isnan(v) || v < 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

VNode insert_editor(const insert_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  // Before the early returns, and not behind the view setting: the same hooks on every render.
  const bool editors = use_capabilities().plugin_editors;
  const auto strip = p.strip;
  const auto slot = p.slot;
  auto view = use_memo([engine, strip, slot]() -> std::optional<SlotView> {
    const auto* s = engine.keyed->with_strip(strip);
    return s ? slot_view(*s, strip, slot) : std::nullopt;
  });
  // Copied only while the slot is empty, so a new scan leaves a filled slot's page alone.
  auto list = use_memo([engine, strip, slot]() -> std::optional<proto::PluginList> {
    const auto* s = engine.keyed->with_strip(strip);
    if (!s) return std::nullopt;
    const auto* st = proto::find_strip(s->strips, strip);
    if (!st || slot_kind(*st, slot)) return std::nullopt;
    return s->plugin_list;
  });
  // Derived from the list memo, so it is empty too once the slot is filled.
  auto picker = use_memo([list]() -> std::optional<PickerList> {
    const auto& l = list.get();
    if (!l) return std::nullopt;
    PickerList out{l->with_categories(), l->scanning, {}};
    for (const auto& b : l->bundles)
      if (b.intel) out.intel.push_back(b.path);
    return out;
  });
  const auto& v = view.get();
  if (!v) return placeholder();
  const auto kind = slot_kind(v->strip, slot);
  if (!kind) {
    const auto& pl = picker.get();
    // Without a list the picker still appears, with no plug-ins and not scanning.
    const PickerList lists = pl.value_or(PickerList{});
    return component(plugin_picker, plugin_pickerProps{.plugins = lists.plugins,
                                                       .intel = lists.intel,
                                                       .slot = slot,
                                                       .strip = strip,
                                                       .scanning = lists.scanning})
        .with_key(key_of(strip, slot));
  }
  // Dereferences the status unchecked, so callers must test v->status first.
  const auto status_row_of = [&](bool reenable, bool restart) {
    return component(status_row, status_rowProps{.strip = strip,
                                                 .name = v->strip.name,
                                                 .text = v->status->text,
                                                 .warn = v->status->warn,
                                                 .reenable = reenable,
                                                 .restart = restart});
  };
  if (const auto* delay = std::get_if<proto::insert::TestDelay>(&*kind)) {
    // For example, 480 samples at a rate of 48000 read as 10.00 ms.
    const float ms = static_cast<float>(delay->n) * 1000.0f / static_cast<float>(v->rate);
    auto form =
        el("div")
            .cls("cv-form settings-grid")
            .child(el("span").cls("label").child(text("Test delay")))
            .child(el("div")
                       .cls("horizontal")
                       .child(component(
                           shared_ui::components::stepper::default_stepper,
                           shared_ui::components::stepper::default_stepperPropsWithOwner{
                               .value = static_cast<double>(delay->n),
                               .step = 10,
                               .decimals = 0,
                               .onchange =
                                   [engine, alerts, strip, slot](double n) {
                                     // The handler runs after this render has returned, so it
                                     // captures by value.
                                     set_insert(engine, alerts, strip, slot,
                                                proto::InsertKind{
                                                    proto::insert::TestDelay{delay_samples(n)}});
                                   }}))
                       .child(el("span")
                                  .cls("label placeholder")
                                  .child(text(fmt::format("samples \u00b7 {:.2f} ms", ms))))
                       .child(component(default_button,
                                        default_buttonProps{
                                            .text = "Remove",
                                            .onclick = [engine, alerts, strip, slot](const Event&) {
                                              // No kind means an empty slot: once the state shows
                                              // it, the picker replaces this form.
                                              set_insert(engine, alerts, strip, slot, std::nullopt);
                                            }})));
    // Any status shows its row here, whereas a plug-in's page shows one only when muted.
    if (v->status) form.child(status_row_of(v->status->muted, v->status->live));
    return fragment(
        {std::move(form),
         el("div")
             .cls("cv-device-pane cv-flat-pane")
             .child(el("div")
                        .cls("cv-device-grid")
                        .child(component(process_boxes, process_boxesProps{strip})))
             .child(component(process_readouts, process_readoutsProps{.plugin_latency = "0 samples",
                                                                      .strip = strip}))});
  }
  VNode fault = placeholder();
  if (v->status && v->status->muted)
    fault = el("div").cls("cv-form settings-grid").child(status_row_of(true, v->status->live));
  const auto* ok = v->load ? std::get_if<proto::load_result::Ok>(&*v->load) : nullptr;
  // Where no plug-in editor can be kept over the page, the parameters are the view.
  const bool params = settings.field<&settings::Settings::params_view>().get() || !editors;
  VNode editor = placeholder();
  // While the engine is stopping, this empty branch keeps the placeholder, so neither the
  // parameters nor the plug-in area is on the page.
  if (engine.stopping.get()) {
  } else if (v->ready && (params || (ok && ok->info.editor == proto::EditorState::NoEditor))) {
    // Requires readiness even when parameters are chosen: a loading, failed or muted plug-in falls
    // through to the area. The key's prefix keeps this list distinct from the area of the same
    // slot.
    editor = component(params::param_list, params::param_listProps{strip, slot})
                 .with_key(fmt::format("params-{}", key_of(strip, slot)));
  } else {
    // The area is told to show an editor only when the load succeeded and the editor is embedded;
    // otherwise the note is what it has to tell.
    editor = component(plugin_area::plugin_area,
                       plugin_area::plugin_areaProps{
                           .strip = strip,
                           .slot = slot,
                           .shown = ok && ok->info.editor == proto::EditorState::Embedded,
                           .note = v->note})
                 .with_key(fmt::format("area-{}", key_of(strip, slot)));
  }
  return fragment({std::move(fault), std::move(editor)});
}

}  // namespace ui::edit
