/*
 * Draws the one knob a console column has, chosen by the rotary mode setting, and turns its
 * movement into commands for the engine. Pan works on the strip passed in, gain on a view looked
 * up in the mirror, and sends on the list that a surrounding component may provide. The key on
 * each of these knobs decides whether a redraw keeps it or mounts a fresh one, so a turn under way
 * cannot carry over to another strip, send or gain range.
 */
#include "src/ui/console/column_rotary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "shared-ui/src/number_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/ports.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/strip/preamp.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/console/soft_rotary.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

using namespace ui::vdom;

VNode idle_knob(const std::string& caption) {
  return el("div")
      .cls("cv-rotary idle")
      .child(el("span").cls("cv-rotary-caption").child(vdom::text(caption)))
      .child(el("span").cls("cv-rotary-value").child(vdom::text("\u2014")));
}

// The strip's slot mode is weighed against the console's input slot first: a strip fixed on
// Primary keeps its primary preamp while the console stands on Secondary. An unknown strip and a
// gain that cannot be set both give none, which the knob shows as idle.
std::optional<app::strip::GainView> gain_view_of(const proto::MixerState& state,
                                                 proto::StripId id) {
  const auto* s = proto::find_strip(state.strips, id);
  if (!s) return std::nullopt;
  auto view = app::strip::gain_view(state, id, proto::live_slot(s->slot_mode, state.input_slot));
  if (!view.settable) return std::nullopt;
  return view;
}

// The gain itself stays out of the key: a range of 0 to 60 in steps of 1 gives "0-60-1" at 30 dB
// and at 31 dB alike, so turning the knob does not replace it.
std::string gain_key(const app::strip::GainView& v) {
  return shared_ui::shortest(v.min_db) + "-" + shared_ui::shortest(v.max_db) + "-" +
         shared_ui::shortest(v.step_db);
}

VNode gain_rotary(const gain_rotaryProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  auto id = use_signal(p.id);
  // The memo below follows this signal and not the props, so a new id has to be copied in. The
  // peek compares without subscribing, and an equal id is not set again.
  if (id.peek() != p.id) id.set(p.id);
  auto view = use_memo([id, keyed = engine.keyed]() -> std::optional<app::strip::GainView> {
    const auto strip = id.get();
    const auto* m = keyed->with_strip(strip);
    return m ? gain_view_of(*m, strip) : std::nullopt;
  });
  const auto& v = view.get();
  // Covers a strip that has left the mirror as well as one without a settable preamp. Past this
  // point the view holds a value, which the callbacks below copy, so they do not depend on the
  // memo's storage.
  if (!v) return idle_knob("Gain");
  return component(rotary::rotary_knob,
                   rotary::rotary_knobProps{
                       .label = "Gain",
                       .value = v->gain_db,
                       .min = v->min_db,
                       .max = v->max_db,
                       .step = v->step_db,
                       .text = app::console::gain_text,
                       .onchange =
                           [engine, ports = v->ports](double x) {
                             (void)engine.send_with(
                                 proto::cmd::SetGain{ports, static_cast<float>(x)}, true);
                           },
                       .ondouble = vdom::Callback<void()>([engine, alerts, view = *v] {
                         app::strip::toggle_phantom(engine, alerts, view, false);
                       })})
      .with_key(gain_key(*v));
}

namespace {

// The knob turns in fader positions from 0 to 1 and not in dB: 0.75 stands for 0 dB and 0.5 for
// −10 dB. A level that is absent counts as off, and one outside the fader's range is clamped
// before it becomes a position.
VNode send_knob(const connection::Engine& engine, const app::console::Labelled& entry) {
  const auto& label = entry.first;
  const auto& conn = entry.second;
  const float level = std::clamp(app::console::send_level(conn).value_or(fader::OFF_DB),
                                 fader::OFF_DB, fader::TOP_DB);
  return component(rotary::rotary_knob,
                   rotary::rotary_knobProps{
                       .label = label,
                       .value = fader::db_to_pos(level),
                       .min = 0,
                       .max = 1,
                       .step = 0.001,
                       .text = app::console::send_text,
                       .onchange =
                           [engine, conn](double x) {
                             // SetConnection carries the whole route, so the change is made on a
                             // copy and the tap, pan and other fields go back as they were. The
                             // captured route stays as it was drawn.
                             auto c = conn;
                             if (auto* from = std::get_if<proto::source::Strip>(&c.from)) {
                               const float v = std::clamp(static_cast<float>(x), 0.0f, 1.0f);
                               // std::clamp lets NaN through, since each comparison with it is
                               // false. It is caught here and becomes the top level, the same
                               // reading the knob's text gives it.
                               const float db = std::isnan(v) ? fader::TOP_DB : fader::pos_to_db(v);
                               // The level sits in a different alternative for sends before and
                               // after the fader, and at most one of these two tests matches.
                               // Another kind of send has no level to write, so the copy stays
                               // unchanged.
                               if (auto* pre = std::get_if<proto::send::Pre>(&from->send))
                                 pre->level_db = db;
                               if (auto* post = std::get_if<proto::send::Post>(&from->send))
                                 post->level_db = db;
                             }
                             (void)engine.send_with(proto::cmd::SetConnection{c}, true);
                           }})
      .with_key(std::to_string(conn.id.value));
}

}  // namespace

VNode column_rotary(const column_rotaryProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  // May be null where no surrounding component provides the sends; Send mode then shows the idle
  // knob.
  const auto* sends = try_use_context<RotarySends>();
  // The setting is read through its signal, so switching the mode draws the column again with the
  // other kind of knob.
  switch (settings.field<&settings::Settings::rotary_mode>().get()) {
    case proto::RotaryMode::Pan: {
      if (!p.strip) return placeholder();
      const auto id = p.strip->id;
      return component(rotary::rotary_knob,
                       rotary::rotary_knobProps{.label = "Pan",
                                                .value = p.strip->pan,
                                                .min = -1,
                                                .max = 1,
                                                .default_ = 0.0,
                                                .step = 0.01,
                                                .centered = true,
                                                .text = app::console::pan_text,
                                                .onchange =
                                                    [engine, id](double x) {
                                                      (void)app::console::edit_strip(
                                                          engine, id, [x](proto::Strip& s) {
                                                            s.pan = static_cast<float>(x);
                                                          });
                                                    }})
          // Keyed by strip: a turn under way ends with its strip.
          .with_key(std::to_string(id.value));
    }
    case proto::RotaryMode::Gain:
      if (!p.strip) return idle_knob("Gain");
      // The key here is the strip, while the knob inside is keyed by its range: another strip with
      // an equal range still gets a fresh knob.
      return component(gain_rotary, gain_rotaryProps{p.strip->id})
          .with_key(std::to_string(p.strip->id.value));
    case proto::RotaryMode::Send: {
      if (sends) {
        // The column's slot picks the entry, whatever strip the column shows: slot 1 is the second
        // send in the list, and slots past its end are idle.
        const auto& list = sends->memo.get();
        if (p.slot < list.size()) return send_knob(engine, list[p.slot]);
      }
      return idle_knob("Send");
    }
    case proto::RotaryMode::Custom:
      break;
  }
  // The soft rotary takes an 8-bit slot. Capping at 255 keeps slot 300 from wrapping round to 44
  // and driving another column's control.
  return component(
      soft::custom_rotary,
      soft::custom_rotaryProps{static_cast<std::uint8_t>(std::min<std::size_t>(p.slot, 255))});
}

}  // namespace ui::console
