/*
 * Turns one column's data into a tree of virtual DOM nodes, reading the engine, settings, modes
 * and gestures from context. fader_block leaves through a chain of returns: the output views stop
 * after the button row, a control strip that moves no faders gets empty boxes, and the rest get
 * either their own fader or a send fader. Mutes and typed levels go out as strip edits through the
 * engine, while fader drags pass through the shared gesture state, which can carry other strips
 * along. The own-fader branch embeds played_scale, which works out its mark from the mixer state
 * with played_level.
 */
#include "src/ui/console/fader_block.hpp"

#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/column_lines.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/send_fader.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Adds the levels of the control strips in s->groups to the strip's own, in dB, and returns the
// sum only when it differs enough to deserve a mark. Own −10 with a control at −6 gives −16;
// controls at +4 and −4 cancel out and give nothing. An unknown strip also gives nothing.
std::optional<float> played_level(const proto::MixerState& state, proto::StripId strip) {
  const auto* s = proto::find_strip(state.strips, strip);
  if (!s) return std::nullopt;
  const float f = s->fader_db;
  float p = fader::OFF_DB;
  // A fader at OFF_DB stays off whatever its controls add; without this test, a control at +6
  // would appear to lift an off strip to −84.
  if (f > fader::OFF_DB) {
    float sum = 0;
    for (const auto g : s->groups) {
      const auto* c = proto::find_strip(state.strips, g);
      // An id that names no strip, a strip that is no control, and a control that only mutes all
      // add nothing.
      if (c && c->group && c->group->fader) sum += c->fader_db;
    }
    p = std::clamp(f + sum, fader::OFF_DB, fader::TOP_DB);
  }
  // Compared after the clamp, so a strip already at the top with a control above 0 gets no mark:
  // both values are TOP_DB.
  if (std::abs(p - f) >= 0.05f) return p;
  return std::nullopt;
}

VNode played_scale(const played_scaleProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // strip is read inside the memo, so the mark follows when the column's id signal takes another
  // strip. The lambda holds its own copies of the signal and of keyed, as it outlives this call.
  auto plays = use_memo([strip = p.strip, keyed = engine.keyed]() -> std::optional<float> {
    const auto id = strip.get();
    const auto* m = keyed->with_strip(id);
    return m ? played_level(*m, id) : std::nullopt;
  });
  return component(fader::fader_scale, fader::fader_scaleProps{.plays = plays.get()});
}

namespace {

bool outputs_only(proto::HomeView v) {
  return v == proto::HomeView::Outputs || v == proto::HomeView::Stock;
}

// A strip without an icon, or with an icon name that is not found, yields a placeholder, so
// callers can add the result as a child without a check.
VNode icon_of(const proto::Strip& s) {
  if (!s.icon) return placeholder();
  const auto found = strip_icons::find(*s.icon);
  if (!found) return placeholder();
  return el("img")
      .cls("cv-fader-icon")
      .attr("draggable", "false")
      .attr("src", found->second->asset.url());
}

VNode badge_of(const proto::Strip& s) {
  return component(app::console::fader_badge,
                   app::console::fader_badgeProps{.delay = s.delay,
                                                  .late = s.late,
                                                  .stereo = s.width == proto::Width::Stereo,
                                                  .invert = s.invert});
}

// The strip's own mute wins over a group's: a strip that has both shows mode-off and no group
// color. With only a group of color 4 holding it, the result is "cv-mute held group-color-4".
std::string mute_class(const Column& d) {
  if (d.strip.mute) return "cv-mute mode-off";
  if (!d.muted_by) return "cv-mute";
  std::string c = "cv-mute held";
  if (d.muted_by->color) c += fmt::format(" group-color-{}", *d.muted_by->color);
  return c;
}

}  // namespace

VNode fader_block(const fader_blockProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& gestures = use_context<app::console::Gestures>();
  const auto& d = p.data;
  const auto& s = d.strip;
  const auto id = s.id;
  const bool control = s.is_control();

  auto solo = el("div");
  // A control strip keeps the bare div, so the row still has two children. The click sends the
  // opposite of the solo state captured at this render, whereas Mute below flips the value inside
  // the edit itself.
  if (!control) {
    solo = el("div")
               .cls(d.solo_refusal ? "cv-solo refused" : "cv-solo")
               .child(component(
                   default_button,
                   default_buttonProps{.toggled = d.soloed,
                                       .text = "Solo",
                                       .hint = d.solo_refusal.value_or(""),
                                       .onclick = [engine, id, on = !d.soloed](const auto&) {
                                         (void)engine.send_with(proto::cmd::Solo{id, on}, true);
                                       }}));
  }
  auto mute = el("div");
  // s.group is read only once control is known to be true; a plain strip takes the first half of
  // the test and never reaches the dereference.
  if (!control || s.group->mute) {
    mute = el("div")
               .cls(mute_class(d))
               .child(component(
                   default_button,
                   default_buttonProps{
                       .toggled = s.mute,
                       .text = "Mute",
                       .hint = d.muted_by ? fmt::format("Muted by {}", d.muted_by->name) : "",
                       .onclick = [engine, id](const auto&) {
                         (void)app::console::edit_strip(engine, id,
                                                        [](proto::Strip& x) { x.mute = !x.mute; });
                       }}));
  }
  auto block =
      el("div")
          .cls(p.follows ? "cv-fader-block cv-follows" : "cv-fader-block")
          .child(el("div").cls("cv-solo-mute").child(std::move(solo)).child(std::move(mute)));
  if (outputs_only(p.view)) return block;
  block.child(el("div").cls("cv-strip-values"));

  const bool select = !p.expanded && !p.lit;
  // Captures copies, because the handlers run after this call has returned. With a slot index the
  // exact place is selected, which matters when a strip sits in more than one slot; without one,
  // only the strip is named.
  const auto press = [settings, id, index = p.index, layer = p.layer, select] {
    if (!select) return;
    if (index)
      settings.select_at(id, layer, *index);
    else
      settings.select_strip(id);
  };
  const auto& bus = modes.strip_send.get();
  // The empty meter and readout boxes stay in the column although this control has no level to
  // show.
  if (control && !s.group->fader) {
    return block.child(el("div").cls("cv-fader-meter")).child(el("div").cls("cv-fader-readout"));
  }
  // The strip's own fader shows when no bus is chosen, when this strip is that bus, or on an edit
  // page. Past this branch bus is therefore set and names another strip, which *bus below relies
  // on.
  if (!bus || *bus == id || p.expanded) {
    // Passed on to strip_fader_move, where it keeps the move to this one strip even while
    // all-faders mode is on.
    const bool alone = p.expanded || control;
    auto meter =
        el("div").cls("cv-fader-meter").on("pointerdown", [press](const Event&) { press(); });
    meter.child(component(played_scale, played_scaleProps{p.id}))
        .child(
            component(
                fader::strip_fader,
                fader::strip_faderProps{
                    .value = s.fader_db,
                    .onchange =
                        [engine, settings, modes, gestures, id, layer = p.layer, alone](float v) {
                          app::console::strip_fader_move(engine, settings, modes, gestures, id, v,
                                                         layer, alone);
                        },
                    .onend = [gestures, id] { app::console::all_faders_end(gestures, id); }})
                // Keyed by strip: a drag under way when the column takes another strip (a
                // layer switch) ends with its fader rather than moving the strip that came.
                .with_key(std::to_string(id.value)))
        .child(component(app::console::strip_gesture_end, app::console::strip_gesture_endProps{id})
                   .with_key(std::to_string(id.value)));
    if (!control)
      meter.child(
          component(meter::meter_bars,
                    meter::meter_barsProps{.key = std::to_string(id.value),
                                           .count = s.width == proto::Width::Stereo ? 2u : 1u}));
    meter.child(icon_of(s));
    if (!control) meter.child(badge_of(s));
    // A level typed into the readout is a plain edit of this strip. It bypasses strip_fader_move,
    // so it carries no other strips along in all-faders mode.
    return block.child(std::move(meter))
        .child(component(
            fader::fader_readout,
            fader::fader_readoutProps{.value = s.fader_db, .onchange = [engine, id](float v) {
                                        (void)app::console::edit_strip(
                                            engine, id, [v](proto::Strip& x) { x.fader_db = v; });
                                      }}));
  }
  // Icon and badge go in as children of the send fader, as this branch builds no meter box of its
  // own to hold them.
  std::vector<VNode> extra;
  extra.push_back(icon_of(s));
  if (!control) extra.push_back(badge_of(s));
  return block.child(
      component(send_fader, send_faderProps{.strip = id,
                                            .bus = *bus,
                                            .layer = p.layer,
                                            .count = s.width == proto::Width::Stereo ? 2u : 1u,
                                            .onpress = press,
                                            .children = children_of(std::move(extra))}));
}

}  // namespace ui::console
