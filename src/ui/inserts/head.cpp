/*
 * Draws the bar of a filled insert slot from one memoised view of the engine's mirror, and turns
 * its controls into edits and commands. An empty slot or a kind other than VST3 draws a
 * placeholder. Mix, gain and Bypass go through edit_kind, which changes the strip handed over by
 * the strip-edit helper; the window button sends a command, and the settings button only sets
 * engine.insert_settings. The handlers hold their own copies of the strip and slot, so they don't
 * rely on the props after the render.
 */
#include "src/ui/inserts/head.hpp"

#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/inserts/status.hpp"
#include "src/ui/section/section.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// All that the bar draws comes from these three fields, so anything new it shows from the mirror
// has to be added here.
struct HeadView {
  proto::InsertKind kind;
  std::optional<proto::LoadResult> load;
  bool fault = false;
  bool operator==(const HeadView&) const = default;
};

// Changes the slot's VST3 kind in the strip the helper edits; other entries stay.
template <class F>
void edit_kind(const connection::Engine& engine, proto::StripId strip, std::uint8_t slot,
               F change) {
  (void)app::console::edit_strip(engine, strip, [slot, change](proto::Strip& s) {
    // The strip being edited may differ from the one last drawn, so the slot is checked again; if
    // it is gone, empty or of another kind, the strip stays as it is.
    if (slot >= s.inserts.size() || !s.inserts[slot]) return;
    if (auto* v = s.inserts[slot]->vst3()) change(*v);
  });
}

}  // namespace

VNode insert_head(const insert_headProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto slot = p.slot;
  auto memo = use_memo([engine, strip, slot]() -> std::optional<HeadView> {
    const auto* s = engine.keyed->with_strip(strip);
    if (!s) return std::nullopt;
    const auto* st = proto::find_strip(s->strips, strip);
    if (!st || slot >= st->inserts.size() || !st->inserts[slot]) return std::nullopt;
    HeadView out{*st->inserts[slot], std::nullopt, false};
    if (const auto* load = load_of(*s, strip, slot)) out.load = *load;
    // The status is taken for the whole strip, so a warning lights the lamp on each of its plug-in
    // slots, while a load error lights only its own slot's.
    const auto status = insert_status(*s, *st);
    out.fault = (status && status->warn) ||
                (out.load && std::holds_alternative<proto::load_result::Err>(*out.load));
    return out;
  });
  const auto& view = memo.get();
  const auto* v = view ? view->kind.vst3() : nullptr;
  if (!v) return placeholder();
  // Null both without a load record and after a failed load; either way the window button is
  // disabled.
  const auto* ok = view->load ? std::get_if<proto::load_result::Ok>(&*view->load) : nullptr;
  const bool floating = ok && ok->info.editor == proto::EditorState::Floating;
  return el("div")
      .cls("cv-insert-bar")
      .child(component(
          section::mix_gain_boxes,
          section::mix_gain_boxesProps{
              .onmix =
                  [engine, strip, slot](float m) {
                    edit_kind(engine, strip, slot, [m](proto::insert::Vst3& k) { k.mix = m; });
                  },
              .ongain =
                  [engine, strip, slot](float g) {
                    edit_kind(engine, strip, slot, [g](proto::insert::Vst3& k) { k.gain_db = g; });
                  },
              .mix = v->mix,
              .gain_db = v->gain_db,
              .range_db = 24}))
      .child(
          component(default_button,
                    default_buttonProps{
                        .icon = shared_ui::icons::METERS_WINDOW,
                        .toggled = floating,
                        .disabled = !ok,
                        .class_ = "cv-square",
                        .onclick =
                            [engine, strip, slot, floating](const Event&) {
                              // The state at the last render decides: Floating closes the window,
                              // any other loaded state, HeldBack and Failed included, asks to open
                              // it.
                              if (floating)
                                (void)engine.send_with(proto::cmd::CloseEditor{strip, slot}, true);
                              else
                                (void)engine.send_with(proto::cmd::OpenEditor{strip, slot}, true);
                            }}))
      .child(
          component(default_button,
                    default_buttonProps{.icon = shared_ui::icons::SETTINGS,
                                        .class_ = view->fault ? "cv-square cv-fault" : "cv-square",
                                        .onclick =
                                            [engine, strip, slot](const Event&) {
                                              engine.insert_settings.set(std::pair{strip, slot});
                                            }}))
      .child(component(
          default_button,
          default_buttonProps{
              .toggled = v->off, .text = "Bypass", .onclick = [engine, strip, slot](const Event&) {
                // Flips the flag in the strip being edited, not the drawn one, so a second quick
                // click undoes the first.
                edit_kind(engine, strip, slot, [](proto::insert::Vst3& k) { k.off = !k.off; });
              }}));
}

}  // namespace ui::edit
