/*
 * Works out what the settings popup of one insert slot shows, and builds the popup with its
 * actions. insert_settings_host follows the engine's insert_settings signal and mounts
 * insert_settings for the strip and slot it names. That component keeps a SettingsView in a memo,
 * computed by settings_view from the mixer state and the View preference, and draws from it alone.
 * Closing means clearing the signal, whether by the close button, the backdrop, or the effect that
 * runs when the slot no longer holds a VST3 plug-in.
 */
#include "src/ui/inserts/settings_popup.hpp"

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/inserts/process.hpp"
#include "src/ui/inserts/set_insert.hpp"
#include "src/ui/inserts/status.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Depends on its arguments alone, so tests can call it without a popup. A missing strip, a slot
// past the list, an empty slot and a test delay all give none, which the popup takes as the order
// to close.
std::optional<SettingsView> settings_view(const proto::MixerState& s, proto::StripId id,
                                          std::uint8_t slot, bool params_view) {
  const auto* strip = proto::find_strip(s.strips, id);
  if (!strip) return std::nullopt;
  const auto kind = slot_kind(*strip, slot);
  const auto* v = kind ? kind->vst3() : nullptr;
  if (!v) return std::nullopt;
  const auto* open = std::get_if<proto::device_state::Open>(&s.device_state);
  // A block size outside 1 to 1024 counts the same as a closed device: 2048 reads as not loaded.
  const bool not_loaded = !open || open->block < 1 || open->block > 1024;
  const auto* health = health_of(s, id);
  const auto status = insert_status(s, *strip);
  const auto* load = load_of(s, id, slot);
  const auto* ok = load ? std::get_if<proto::load_result::Ok>(load) : nullptr;
  const auto* err = load ? std::get_if<proto::load_result::Err>(load) : nullptr;
  SettingsView out{.strip_name = strip->name, .kind = *kind};
  // A load result wins over the device's condition. Only when there is no result does the device
  // decide between not loaded and still loading.
  out.latency = ok           ? fmt::format("{} samples", ok->info.latency)
                : err        ? "Failed"
                : not_loaded ? "Not loaded"
                             : "Loading\u2026";
  // The flag beside each note marks it as a warning. Notes keep the order they are added in: load
  // failure, process, then status.
  if (err) out.notes.emplace_back("Failed: " + err->text, true);
  // The process note needs a successful load and an Intel host that can run; otherwise it is left
  // out.
  if (ok && s.intel_plugins && !s.intel_host_why) {
    bool other = false;
    // One Intel plug-in takes the whole strip with it, so a native plug-in gets a note because of
    // its neighbours. This slot is skipped, as its own path is tested below.
    for (std::size_t i = 0; i < strip->inserts.size(); ++i)
      if (i != slot && intel_only(s.plugin_list, strip->inserts[i])) other = true;
    if (s.plugin_list.is_intel(v->path))
      out.notes.emplace_back(platform::this_computer("Intel plugin, through Rosetta"), false);
    else if (other)
      out.notes.emplace_back(
          platform::this_computer("Runs through Rosetta: an Intel plugin is on this strip"), false);
  }
  // A strip that simply runs needs no line of its own; its status shows only when it carries a
  // warning.
  const bool running_health = health && std::holds_alternative<proto::health::Running>(*health);
  if (status && !(running_health && !status->warn))
    out.notes.emplace_back(status->text, status->warn);
  out.reenable = status && status->muted;
  out.restart = status && status->live;
  out.running = ok != nullptr;
  // Missing health does not count against the plug-in; only a bypass does. The load result alone
  // is not enough, because it can still be there after a crash has muted the strip.
  const bool healthy = !not_loaded && out.running &&
                       !(health && std::holds_alternative<proto::health::Bypassed>(*health));
  const bool no_editor = ok && ok->info.editor == proto::EditorState::NoEditor;
  // A plug-in without an editor shows its parameters whatever the preference says. An unhealthy
  // one shows neither choice: params stays false, so the popup reads Editor, and the view is
  // fixed.
  out.params = healthy && (params_view || no_editor);
  out.view_fixed = !healthy || no_editor;
  return out;
}

// The result tells the caller whether there was a popup to close.
bool close_insert_settings(
    const rx::Signal<std::optional<std::pair<proto::StripId, std::uint8_t>>>& slot) {
  if (!slot.peek()) return false;
  slot.set(std::nullopt);
  return true;
}

VNode insert_settings(const insert_settingsProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto backdrop =
      widgets::use_backdrop_close([engine] { close_insert_settings(engine.insert_settings); });
  const auto strip = p.strip;
  const auto slot = p.slot;
  const bool editors = use_capabilities().plugin_editors;
  // The preference and the strip are read inside the memo, so a change to either gives a new view.
  // Where plug-in editors are not available, the parameters are chosen whatever the preference
  // says.
  auto memo = use_memo([engine, settings, strip, slot, editors]() -> std::optional<SettingsView> {
    const bool params_view = settings.field<&settings::Settings::params_view>().get() || !editors;
    const auto* s = engine.keyed->with_strip(strip);
    return s ? settings_view(*s, strip, slot, params_view) : std::nullopt;
  });
  // Closes the popup when its subject goes, for example after Remove or when the strip is deleted.
  // Clearing the signal from an effect keeps the render itself free of writes.
  use_effect([memo, engine] {
    if (!memo.get()) close_insert_settings(engine.insert_settings);
  });
  const auto& view = memo.get();
  // Nothing is drawn until the effect has cleared the signal. The hooks all run above this return,
  // so their order is the same with and without a view.
  if (!view) return placeholder();
  const auto close = [engine](const Event&) { close_insert_settings(engine.insert_settings); };
  const std::string current = view->params ? "Parameters" : "Editor";
  // The choice becomes plain text when it cannot be changed: the view is fixed for this plug-in,
  // or there are no editors to choose.
  VNode view_row =
      view->view_fixed || !editors
          ? el("div")
                .cls("cv-pick-field readonly cv-span-3")
                .child(el("span").cls("cv-tile-caption").child(text("View")))
                .child(el("span").cls("cv-pick-value nowrap-elipsis").child(text(current)))
          : component(app::texts::device_pick,
                      app::texts::device_pickProps{
                          .caption = "View",
                          .hint = "The plugin's own editor, or a list of its parameters",
                          .value = current,
                          .options = {{"Editor", "Editor"}, {"Parameters", "Parameters"}},
                          .on_pick =
                              [settings](std::string) {
                                const auto& f = settings.field<&settings::Settings::params_view>();
                                f.set(!f.peek());
                                settings.save_soon();
                              },
                          .class_ = "cv-span-3"});
  auto actions = el("div").cls("cv-device-grid cv-cols-3");
  actions.child(component(raise_button, raise_buttonProps{.class_ = "cv-span-3", .strip = strip}));
  // Enabled by a successful load alone, so it can still be used on a muted strip.
  actions.child(component(
      default_button,
      default_buttonProps{
          .text = "Match Gain",
          .hint =
              "Measures 3 s of what plays and offers the Gain that keeps the level when bypassed",
          .fill = true,
          .disabled = !view->running,
          .onclick = [engine, alerts, strip, slot, kind = view->kind](const Event&) {
            match_gain::start(
                engine, alerts, proto::cmd::MatchGain{strip, slot},
                match_gain::Asked{kind.label(), kind, strip, proto::match_target::Slot{slot}});
          }}));
  // Re-enable and Restart share one place. Re-enable is for a muted strip and sends its command at
  // once; Restart goes through ask_restart and is disabled unless the status is live. Both act on
  // the whole strip, not just this slot.
  if (view->reenable)
    actions.child(
        component(default_button,
                  default_buttonProps{
                      .text = "Re-enable", .fill = true, .onclick = [engine, strip](const Event&) {
                        (void)engine.send_with(proto::cmd::ReenableInsert{strip}, true);
                      }}));
  else
    actions.child(
        component(default_button,
                  default_buttonProps{
                      .text = "Restart",
                      .hint = "Reloads every plugin on this strip in a new process",
                      .fill = true,
                      .disabled = !view->restart,
                      .onclick = [engine, alerts, strip, name = view->strip_name](const Event&) {
                        ask_restart(engine, alerts, strip, name);
                      }}));
  actions.child(
      component(default_button,
                default_buttonProps{
                    .text = "Remove",
                    .fill = true,
                    .onclick = [engine, alerts, strip, slot, kind = view->kind](const Event&) {
                      // The state is read at the click, not at the render. If the slot is shared
                      // and other strips would change, set_insert asks about that itself, and
                      // asking here as well would put two questions for one removal.
                      const auto& s = engine.state.peek();
                      if (s && proto::slot_spread(*s, strip, slot, std::nullopt))
                        return set_insert(engine, alerts, strip, slot, std::nullopt);
                      alert::ask(alerts, "Remove " + kind.label() + "?", "Its settings go with it.",
                                 "Remove", [engine, alerts, strip, slot] {
                                   // This can still lead to the process question, when the strip's
                                   // only Intel plug-in is removed beside a native one.
                                   set_insert(engine, alerts, strip, slot, std::nullopt);
                                 });
                    }}));
  auto card =
      el("div")
          .cls("cv-strip-browser cv-strip-act cv-insert-settings")
          .child(el("div")
                     .cls("cv-strip-path")
                     .child(el("span").cls("cv-strip-title").child(text(view->kind.label())))
                     .child(el("div").cls("fill"))
                     .child(component(
                         default_button,
                         default_buttonProps{.icon = shared_ui::icons::DELETE, .onclick = close})))
          .child(el("div")
                     .cls("cv-device-pane cv-flat-pane")
                     .child(el("div")
                                .cls("cv-device-grid cv-cols-3")
                                .child(component(process_boxes, process_boxesProps{strip}))
                                .child(std::move(view_row)))
                     .child(component(process_readouts,
                                      process_readoutsProps{.plugin_latency = view->latency,
                                                            .lines = view->notes,
                                                            .grid_class = "cv-cols-3",
                                                            .strip = strip}))
                     .child(el("div").cls("cv-pane-sec cv-pane-apart").child(std::move(actions))));
  // The backdrop's handlers go on the dimmed page and the card is wrapped separately, so that a
  // press inside the card does not close the popup.
  return backdrop.on(el("div").cls("cv-strip-modal")).child(backdrop.card(std::move(card)));
}

VNode insert_settings_host() {
  const auto& engine = use_context<connection::Engine>();
  // The host element stays in the page with a placeholder while nothing is open.
  const auto& open = engine.insert_settings.get();
  auto host = el("div").cls("cv-editor cv-host");
  if (!open) return host.child(placeholder());
  // The key joins strip and slot, such as 1-0, so another slot gets a new component. The memo and
  // the callbacks hold strip and slot by value and must not be carried over.
  return host.child(
      component(insert_settings, insert_settingsProps{open->second, open->first})
          .with_key(fmt::format("{}-{}", open->first.value, static_cast<unsigned>(open->second))));
}

}  // namespace ui::edit
