/*
 * Carries out a soft control's target, either as an engine command or as a change to this window's
 * settings and modes. `act` handles a press: one-shot targets run directly, on/off ones are
 * toggled through `set`. `hold` sets a target for as long as a place is held and notes the value
 * to return to; the release functions look up that note and pass it to `let_go`. `let_go` also
 * remembers releases of engine-side switches in `controls.releases`, which `use_release_retry`
 * repeats after a reconnect unless a newer `set` on the same target has dropped them.
 */
#include "src/ui/soft/act.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "src/ui/soft/util.hpp"

#include "src/proto/records/devices/rate.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/ui/soft/words.hpp"
#include "src/uikit/rx/core.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::soft {

namespace {

using proto::Target;
using strip_dsp::params::Stage;
namespace t = proto::target;
using S = settings::Settings;

using serde::Overloaded;

// Recent tap times in seconds, kept for the whole process because each press brings only one of
// them.
std::vector<double>& taps() {
  static std::vector<double> list;
  return list;
}

void warn(const connection::Engine& engine, std::string text) {
  engine.notices.offer(1, std::move(text));
}

void set_view(const settings::SettingsStore& st, settings::View v) {
  st.field<&S::view>().set(v);
}

// Tells `let_go` which releases to remember for a reconnect. The targets listed are those that
// `set` sends to the engine as an absolute on or off, so repeating one cannot flip it the wrong
// way. Window-side modes such as Link or FaderFlip are set locally and need no retry.
bool retry_target(const Target& target) {
  return std::visit(
      Overloaded{[](const t::Mute&) { return true; }, [](const t::Solo&) { return true; },
                 [](const t::StageOn&) { return true; }, [](const t::SlotOn&) { return true; },
                 [](const t::ConsoleAB&) { return true; }, [](const t::MuteAll&) { return true; },
                 [](const t::InputAB&) { return true; }, [](const auto&) { return false; }},
      static_cast<const Target::variant&>(target));
}

// The frame rate that player positions are counted in: the open device's, or 48000 when no device
// is open.
std::uint64_t player_rate(const proto::MixerState& s) {
  if (const auto* open = std::get_if<proto::device_state::Open>(&s.device_state))
    return proto::rate_or_one(open->rate);
  return 48000;
}

void layer_step(const settings::SettingsStore& st, const app::console::Modes& modes,
                const connection::Engine& engine, const t::Layer& x) {
  // A press meant for the surfaces while they are not linked only passes the step on through
  // `layer_to`; this window's own layer stays where it is.
  if (x.surfaces && !modes.linked.peek()) {
    modes.layer_to.set(x.to);
    return;
  }
  const bool eight = st.field<&S::eight_faders>().peek();
  const auto& state = engine.state.peek();
  // Counts at least one layer, also without engine state or with an empty layer list.
  const std::size_t layers = state ? std::max<std::size_t>(state->layers.size(), 1) : 1;
  const proto::LayerPos at{st.field<&S::layer>().peek(),
                           st.field<&S::half>().peek() == settings::Strips::Last8};
  const auto to = proto::layer_step(x.to, at, layers, eight);
  // Changing layer ends a spill. The half is written only with eight faders, so the stored half
  // survives a step made without them.
  modes.spill.set(std::nullopt);
  st.set_layer(to.layer);
  if (eight) st.set_half(to.second_half ? settings::Strips::Last8 : settings::Strips::First8);
}

// Sets the tempo from the average gap between taps. A gap over 2 s starts a new series, and
// nothing is sent before the third tap. Taps at 0, 0.5 and 1.0 s give an interval of 0.5 s and so
// 120 BPM.
void tap(const connection::Engine& engine) {
  auto& list = taps();
  const double now = seconds_now();
  if (!list.empty() && now - list.back() > 2.0) list.clear();
  const std::size_t before = list.size();
  list.push_back(now);
  // Keeps the newest five taps, so the average spans at most four gaps and follows a changing
  // tempo.
  if (before == 5) list.erase(list.begin());
  if (before < 2) return;
  const double interval = (list.back() - list.front()) / static_cast<double>(list.size() - 1);
  float bpm = static_cast<float>(text::round_half_away(60.0 / interval * 10.0) / 10.0);
  bpm = std::clamp(bpm, 30.0f, 300.0f);
  engine.send_with(proto::cmd::SetTempo{bpm}, true);
}

void plugin_step(const connection::Engine& engine, const t::Plugin& x, proto::StripId strip) {
  const proto::ParamInfo* found = nullptr;
  if (const auto& s = engine.state.peek())
    for (const auto& list : s->params)
      if (list.strip == strip && list.slot == x.slot)
        for (const auto& p : list.params)
          if (p.id == x.id) found = &p;
  // Only a two-state parameter (`steps` 1) or one with named choices can be stepped; read-only and
  // continuous ones end here too.
  if (!found || found->read_only || found->steps == 0 ||
      (found->steps != 1 && found->choices.empty())) {
    warn(engine, "Its plugin's parameters are still being read");
    return;
  }
  const double n = found->steps;
  // `steps` counts the gaps between positions, so 3 means four positions. A value of 0.333 rounds
  // to position 1, moves to 2 and is sent as 0.667; from 1.0 the next would be 4, past the end,
  // and wraps to 0. With `steps` 1 this is a plain toggle.
  const double k = text::round_half_away(found->value * n) + 1;
  const double value = k > n ? 0.0 : k / n;
  engine.send_with(proto::cmd::SetParam{strip, x.slot, x.id, proto::param_set::Normalized{value}},
                   true);
}

void marker(const connection::Engine& engine, const settings::SettingsStore& st,
            const Controls& controls, const recorder::ScreenState& rec_screen, bool named) {
  bool touch = false;
  // A named marker leaves the Edit view first, even if it turns out that nothing is recording.
  if (named) {
    if (st.field<&S::view>().peek() == settings::View::Edit) {
      set_view(st, settings::View::Console);
      st.save_soon();
    }
    touch = controls.pressed_by_touch.peek();
  }
  const auto& s = engine.state.peek();
  const auto* rec = s ? std::get_if<proto::recorder::Recording>(&s->recorder) : nullptr;
  if (!rec) {
    warn(engine, "Nothing is recording");
    return;
  }
  const std::string take = rec->take;
  const auto name = recorder::next_marker(recorder::markers_now(engine, take));
  const bool sent = engine.send_with(proto::cmd::Marker{name}, true);
  // The naming fields are filled only after the marker was sent, so no naming starts for a marker
  // that never went out. `marker_naming` holds the take as well as the name, which together tell
  // the marker being named.
  if (!named || !sent) return;
  rec_screen.marker_naming.set(std::pair{take, name});
  rec_screen.marker_by_touch.set(touch);
  rec_screen.marker_text.set(name);
}

void player(const connection::Engine& engine, const recorder::ScreenState& rec_screen,
            proto::Player action) {
  const auto& state = engine.state.peek();
  if (!state) {
    warn(engine, "No engine");
    return;
  }
  const auto& s = *state;
  // Position and length come from the playback meter; without one both are 0.
  const auto& meter = engine.meters.peek().playback;
  const std::uint64_t p = meter ? meter->frame : 0;
  const std::uint64_t len = meter ? meter->len : 0;
  const std::uint64_t rate = player_rate(s);
  std::vector<std::uint64_t> marks;
  if (s.playback.take)
    for (const auto& take : s.takes)
      if (take.name == *s.playback.take) {
        // Markers are stored in the take's own frames and converted to the player's rate to be
        // comparable with `p`. A marker at frame 96000 of a 96000 Hz take becomes 48000 on a 48000
        // Hz device, one second in either way.
        const std::uint64_t take_rate = proto::rate_or_one(take.rate);
        for (const auto& [frame, name] : take.markers) marks.push_back(frame * rate / take_rate);
        break;
      }
  using P = proto::Player;
  // With no take loaded only PlayPause does something: it starts the picked take. Folders, takes
  // marked `off` and takes still `open` are passed over as if nothing were picked.
  if (!s.playback.take) {
    if (action != P::PlayPause) {
      warn(engine, "Nothing is playing");
      return;
    }
    const auto picked = rec_screen.picked_take.peek();
    const proto::TakeInfo* take = nullptr;
    for (const auto& x : s.takes)
      if (picked && x.name == *picked && !x.folder && !x.off && !x.open) take = &x;
    if (!take) {
      warn(engine, "Pick a take on Record \u203a Takes first");
      return;
    }
    // The switched-off tracks are stored together with a take's name and count only for that take;
    // another take plays with none switched off.
    const auto& off = rec_screen.off_tracks.peek();
    const std::vector<std::uint16_t> none;
    engine.send_with(proto::cmd::Play{take->name, recorder::play_pick(
                                                      take->tracks,
                                                      off.first == take->name ? off.second : none)},
                     true);
    return;
  }
  // Limits the target to the take's length, so Forward near the end lands on the end.
  const auto seek = [&](std::uint64_t to) {
    engine.send_with(proto::cmd::Seek{std::min(to, len)}, true);
  };
  switch (action) {
    case P::PlayPause:
      engine.send_with(proto::cmd::Pause{!s.playback.paused}, true);
      return;
    case P::Stop:
      engine.send_with(proto::cmd::StopPlayback{}, true);
      return;
    case P::Back:
      // The comparison comes first because frames are unsigned: less than ten seconds in, the
      // subtraction would wrap to a huge number.
      seek(p > 10 * rate ? p - 10 * rate : 0);
      return;
    case P::Forward:
      seek(p + 10 * rate);
      return;
    case P::MarkerNext:
      // Takes the first match in list order, so this relies on the markers being sorted by frame;
      // MarkerBack relies on the same from the other end.
      for (const auto m : marks)
        if (m > p) return seek(m);
      warn(engine, "No marker after this");
      return;
    case P::MarkerBack:
      // A marker counts only once it is at least two seconds behind, so repeated presses can walk
      // back. At 48000 Hz, one second past a marker at 480000, `p` is 528000 and the sum 576000,
      // so the marker before it is chosen, or the start if there is none.
      for (auto it = marks.rbegin(); it != marks.rend(); ++it)
        if (*it + 2 * rate <= p) return seek(*it);
      seek(0);
      return;
  }
}

void cue(const connection::Engine& engine, proto::CueAction action) {
  const auto& s = engine.state.peek();
  if (!s) {
    warn(engine, "Not connected");
    return;
  }
  const auto link = cue_link(*s, action);
  if (!link) {
    warn(engine, link.error());
    return;
  }
  engine.send_with(proto::cmd::Cue{*link, action}, true);
}

// Applies a change to a strip; a target on something other than a strip, or a missing engine
// state, is ignored.
void edit(const connection::Engine& engine, const proto::Who& who,
          const app::console::Edit& change) {
  const auto* w = std::get_if<proto::who::Strip>(&who);
  if (!w || !engine.state.peek()) return;
  app::console::edit_strip(engine, w->id, change);
}

void sends_on(const settings::SettingsStore& st, const Controls& controls) {
  const auto selected = st.field<&S::selected_strip>().peek();
  if (!selected) return;
  // The current page is noted before `st.edit` moves to the Output section, so that `sends_off`
  // can return to it. Without a selected strip nothing changes.
  controls.page_before_sends.set(
      std::pair{st.field<&S::view>().peek(), st.field<&S::section>().peek()});
  st.set_sends_on_fader();
  st.edit(*selected, settings::section::Output{});
}

void sends_off(const settings::SettingsStore& st, const Controls& controls) {
  st.field<&S::sends_on_fader>().set(false);
  st.save_soon();
  // A copy, since the stored page is cleared before it is used. With no page noted the user stays
  // on the current one.
  auto page = controls.page_before_sends.peek();
  if (!page) return;
  controls.page_before_sends.set(std::nullopt);
  st.field<&S::section>().set(page->second);
  set_view(st, page->first);
  st.save_soon();
}

std::optional<task::TimePoint>& reference_instant() {
  static std::optional<task::TimePoint> at;
  return at;
}

}  // namespace

// Seconds since the first call, which itself returns 0. A loop clock that reads earlier than that
// reference also gives 0, never a negative time.
double seconds_now() {
  auto& reference = reference_instant();
  const auto now = task::loop().now();
  if (!reference) reference = now;
  if (now < *reference) return 0;
  return std::chrono::duration<double>(now - *reference).count();
}

// The taps go together with the reference, because their times are measured from it and mean
// nothing against a new one.
void restart_clock() {
  taps().clear();
  reference_instant().reset();
}

// Does nothing without a spill. The selected strip is selected again only after the spill is
// cleared, so `select_strip` no longer finds it active.
void end_spill(const settings::SettingsStore& st, const app::console::Modes& modes) {
  if (!modes.spill.peek()) return;
  modes.spill.set(std::nullopt);
  if (const auto selected = st.field<&S::selected_strip>().peek()) st.select_strip(*selected);
}

void set(const connection::Engine& engine, const settings::SettingsStore& st,
         const app::console::Modes& modes, const Controls& controls, const proto::Target& target,
         bool value) {
  rx::detail::check_thread();
  // A newer value overrules a remembered release of the same target, which would otherwise undo it
  // after a reconnect. The check comes first so that `releases` is not updated when there is
  // nothing to drop.
  const auto& pending = controls.releases.peek().pending;
  if (std::any_of(pending.begin(), pending.end(),
                  [&](const Pending& p) { return p.target == target; }))
    controls.releases.update([&](Releases& r) {
      std::erase_if(r.pending, [&](const Pending& p) { return p.target == target; });
    });
  const auto strip_id = [](const proto::Who& who) -> std::optional<proto::StripId> {
    if (const auto* w = std::get_if<proto::who::Strip>(&who)) return w->id;
    return std::nullopt;
  };
  std::visit(
      Overloaded{
          [&](const t::Mute& x) {
            // Only the mute is given; the empty optionals leave the strip's other levels out of
            // the command.
            if (const auto id = strip_id(x.who))
              engine.send_with(proto::cmd::SetLevels{*id, std::nullopt, value, std::nullopt}, true);
          },
          [&](const t::Solo& x) {
            if (const auto id = strip_id(x.who))
              engine.send_with(proto::cmd::Solo{*id, value}, true);
          },
          [&](const t::StageOn& x) {
            edit(engine, x.who, [&](proto::Strip& s) {
              auto& sec = s.section;
              switch (x.stage) {
                case Stage::Gate:
                  sec.gate.on = value;
                  break;
                case Stage::Eq:
                  sec.eq.on = value;
                  break;
                case Stage::Comp:
                  sec.comp.on = value;
                  break;
                case Stage::DeEsser:
                  sec.deess.on = value;
                  break;
                case Stage::Sat:
                  sec.sat.on = value;
                  break;
                default:
                  break;
              }
            });
          },
          [&](const t::SlotOn& x) {
            edit(engine, x.who, [&](proto::Strip& s) {
              if (x.slot >= s.inserts.size() || !s.inserts[x.slot]) return;
              // The target's value means "plugin active" while the insert stores `off`, hence the
              // negation. Empty slots, slots past the end and inserts of another kind are left
              // alone.
              if (auto* v = std::get_if<proto::insert::Vst3>(&*s.inserts[x.slot])) v->off = !value;
            });
          },
          [&](const t::InputAB& x) {
            edit(engine, x.who, [&](proto::Strip& s) {
              s.slot_mode = value ? proto::SlotMode::Secondary : proto::SlotMode::Primary;
            });
          },
          [&](const t::Spill& x) {
            const auto id = strip_id(x.who);
            // Switching off ends whatever spill is active, whichever strip the target names; a
            // target without a strip does the same.
            if (!value || !id) return end_spill(st, modes);
            set_view(st, settings::View::Console);
            st.save_soon();
            modes.spill.set(*id);
          },
          [&](const t::StripSend& x) {
            const auto id = strip_id(x.who);
            if (!value || !id) return modes.strip_send.set(std::nullopt);
            set_view(st, settings::View::Console);
            st.save_soon();
            modes.strip_send.set(*id);
          },
          [&](const t::ConsoleAB&) {
            engine.send_with(proto::cmd::SetInputSlot{value ? proto::InputSlot::Secondary
                                                            : proto::InputSlot::Primary},
                             true);
          },
          [&](const t::MuteAll&) { engine.send_with(proto::cmd::SetMuteAll{value}, true); },
          [&](const t::Link&) { modes.linked.set(value); },
          [&](const t::FaderFlip&) { controls.flip.set(value); },
          [&](const t::AllFaders&) {
            // All-faders can be switched on only in the Console view or in the Output section of
            // the Edit view. Elsewhere a request for on is stored as off.
            const auto view = st.field<&S::view>().peek();
            const bool here_ok =
                view == settings::View::Console ||
                (view == settings::View::Edit &&
                 std::holds_alternative<settings::section::Output>(st.field<&S::section>().peek()));
            modes.all_faders.set(value && here_ok);
          },
          [&](const t::SendsOnFader&) { value ? sends_on(st, controls) : sends_off(st, controls); },
          [&](const auto&) {},
      },
      static_cast<const Target::variant&>(target));
}

// GO: the next scene, once its file is peeked and it can be recalled here, in its own scope.
void scene_go(const connection::Engine& engine, const app::scenes::Scenes& scenes) {
  const auto path = scenes.next.peek();
  if (!path) return;
  // Must stay a local as long as `file` is used, since `file` points into it. A scene file that is
  // not read yet, or not readable as a state, ends GO silently.
  const auto peek = engine.peeked(*path);
  const auto* file = peek ? std::get_if<std::shared_ptr<const proto::MixerState>>(&*peek) : nullptr;
  if (!file || !*file) return;
  const auto& state = engine.state.peek();
  if (!state) return;
  const auto ready = app::scenes::scene_ready(engine, *state, *path);
  // Only a refusal with a text stops the recall. The notice shows the part after the last slash,
  // so "a/b" is named "b".
  if (ready)
    if (const auto* refusal = std::get_if<std::string>(&*ready); refusal && !refusal->empty()) {
      const auto slash = path->rfind('/');
      warn(engine,
           fmt::format("Can't recall {}: {}",
                       slash == std::string::npos ? *path : path->substr(slash + 1), *refusal));
      return;
    }
  auto scope = app::scenes::scope_of(*state, *path, **file);
  if (!scope) scope = app::scenes::default_scope(*state, (*file)->strips);
  // The scene is marked as loaded only if the command was sent.
  if (engine.send_with(proto::cmd::LoadPartial{*path, std::move(*scope)}, true))
    app::scenes::loaded(scenes, state, *path);
}

void act(const connection::Engine& engine, const settings::SettingsStore& st,
         const app::console::Modes& modes, const Controls& controls, const alert::AlertStore&,
         const recorder::ScreenState& rec_screen, const app::scenes::Scenes& scenes,
         const proto::Target& target) {
  rx::detail::check_thread();
  using V = settings::View;
  // A target counts as on if either the engine state or this window's `here` says so, and then
  // goes off; otherwise it goes on. Without engine state `here` alone decides.
  const auto toggle = [&] {
    if (const auto& s = engine.state.peek(); s && is_on(*s, ui_peek(st, modes, controls), target))
      return set(engine, st, modes, controls, target, false);
    set(engine, st, modes, controls, target, !here(ui_peek(st, modes, controls), target));
  };
  std::visit(
      Overloaded{
          [&](const t::ClearSolo&) { engine.send_with(proto::cmd::ClearSolos{}, true); },
          [&](const t::SceneGo&) { scene_go(engine, scenes); },
          [&](const t::ScenePrev&) { app::scenes::scene_step(scenes, engine.state.peek(), -1); },
          [&](const t::SceneNext&) { app::scenes::scene_step(scenes, engine.state.peek(), 1); },
          [&](const t::Screen& x) {
            switch (x.screen) {
              case proto::Screen::Home:
                set_view(st, V::Console);
                break;
              case proto::Screen::Layout:
                set_view(st, V::Layout);
                break;
              case proto::Screen::Automix:
                st.set_layout_tab(settings::LayoutTab::Automix);
                set_view(st, V::Layout);
                break;
              case proto::Screen::Sessions:
                set_view(st, V::Sessions);
                break;
              case proto::Screen::Settings:
                set_view(st, V::Settings);
                break;
              case proto::Screen::Recorder:
                set_view(st, V::Recorder);
                break;
            }
            st.save_soon();
          },
          [&](const t::HomeView& x) {
            st.set_home_view(x.view);
            set_view(st, V::Console);
            st.save_soon();
          },
          [&](const t::RotaryMode& x) { st.set_rotary_mode(x.mode); },
          [&](const t::Page& x) {
            const auto* w = std::get_if<proto::who::Strip>(&x.who);
            // `set` has no case for a Page, nor for a Plugin below, so without a strip the press
            // has no effect.
            if (!w) return toggle();
            st.edit(w->id, section_of(x.page));
          },
          [&](const t::Layer& x) { layer_step(st, modes, engine, x); },
          [&](const t::EndSpill&) { end_spill(st, modes); },
          [&](const t::Tap&) { tap(engine); },
          [&](const t::Plugin& x) {
            const auto* w = std::get_if<proto::who::Strip>(&x.who);
            if (!w) return toggle();
            plugin_step(engine, x, w->id);
          },
          [&](const t::Record&) { recorder::record_press(engine, rec_screen); },
          [&](const t::Marker&) { marker(engine, st, controls, rec_screen, false); },
          [&](const t::MarkerNamed&) { marker(engine, st, controls, rec_screen, true); },
          [&](const t::Player& x) { player(engine, rec_screen, x.action); },
          [&](const t::Cue& x) { cue(engine, x.action); },
          [&](const auto&) { toggle(); },
      },
      static_cast<const Target::variant&>(target));
}

// Sets the target for the length of a press: on, or off with `invert`. If a mute is off, the hold
// notes `put_back` false, mutes, and the release unmutes again.
void hold(const connection::Engine& engine, const settings::SettingsStore& st,
          const app::console::Modes& modes, const Controls& controls, proto::Place place,
          const proto::Target& target, bool invert, std::int32_t pointer) {
  rx::detail::check_thread();
  const auto& held = controls.held.peek();
  const auto same = std::find_if(held.begin(), held.end(), [&](const Held& h) {
    return h.place == place && h.target == target;
  });
  bool put_back = false;
  if (same != held.end()) {
    // A repeated press keeps the first note. By now the target already has its held value, and
    // reading it again would make the release leave it there. The value is also read before the
    // update below, which invalidates `same`.
    put_back = same->put_back;
  } else {
    const auto ui = ui_peek(st, modes, controls);
    const auto& s = engine.state.peek();
    put_back = (s && is_on(*s, ui, target)) || here(ui, target);
  }
  controls.held.update([&](std::vector<Held>& list) {
    // Each place has at most one hold, so `release_place` can find it by place alone.
    std::erase_if(list, [&](const Held& h) { return h.place == place; });
    list.push_back(Held{place, target, put_back, pointer});
  });
  set(engine, st, modes, controls, target, !invert);
}

void let_go(const connection::Engine& engine, const settings::SettingsStore& st,
            const app::console::Modes& modes, const Controls& controls, const proto::Target& target,
            bool value) {
  rx::detail::check_thread();
  set(engine, st, modes, controls, target, value);
  // Remembered after `set`, not before, because `set` drops the pending entries of its target and
  // would take this one with them.
  if (!retry_target(target)) return;
  std::optional<std::string> session;
  if (const auto& s = engine.state.peek()) session = s->session.name;
  const double now = seconds_now();
  controls.releases.update([&](Releases& r) {
    // Releases belong to the session they were made in; the first one in another session discards
    // the older ones.
    if (r.session != session) {
      r.pending.clear();
      r.session = session;
    }
    std::erase_if(r.pending, [&](const Pending& p) { return p.target == target; });
    r.pending.push_back(Pending{target, value, now});
    // Over the limit the oldest entry goes, which is the first, as new ones are added at the end.
    if (r.pending.size() > kMaxReleases) r.pending.erase(r.pending.begin());
  });
}

void release_pointer(const connection::Engine& engine, const settings::SettingsStore& st,
                     const app::console::Modes& modes, const Controls& controls,
                     std::int32_t pointer) {
  rx::detail::check_thread();
  // One pointer may end several holds. They are copied out and removed from `held` before the
  // first `let_go`, so no hold is still listed while its value is put back.
  std::vector<Held> gone;
  for (const auto& h : controls.held.peek())
    if (h.pointer == pointer) gone.push_back(h);
  if (gone.empty()) return;
  controls.held.update([&](std::vector<Held>& list) {
    std::erase_if(list, [&](const Held& h) { return h.pointer == pointer; });
  });
  for (const auto& h : gone) let_go(engine, st, modes, controls, h.target, h.put_back);
}

void release_place(const connection::Engine& engine, const settings::SettingsStore& st,
                   const app::console::Modes& modes, const Controls& controls, proto::Place place) {
  const auto& held = controls.held.peek();
  const auto it =
      std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.place == place; });
  if (it == held.end()) return;
  // A copy, because erasing from the list invalidates the iterator. A second release of the same
  // place finds no hold and returns above.
  const Held h = *it;
  controls.held.update([&](std::vector<Held>& list) {
    std::erase_if(list, [&](const Held& x) { return x.place == place; });
  });
  let_go(engine, st, modes, controls, h.target, h.put_back);
}

// Repeats remembered releases once the link is back, since one made around a dropout may not have
// reached the engine and would leave, say, a mute stuck on.
void use_release_retry(const connection::Engine& engine, const settings::SettingsStore& st,
                       const app::console::Modes& modes, const Controls& controls) {
  auto& was = vdom::use_hook<bool>([] { return false; });
  vdom::use_effect([engine, st, modes, controls, &was] {
    // The link is the only thing read with `get`; the rest uses `peek`, so clearing `releases` in
    // here does not run the effect again.
    const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
    if (connected != was) {
      was = connected;
      if (connected) {
        const auto& state = engine.state.peek();
        if (!state) return;
        // Copied and cleared before the replay, so each release is tried once per reconnect.
        auto taken = controls.releases.peek();
        controls.releases.update([](Releases& r) { r.pending.clear(); });
        // Another session may use the same strip ids for other strips, so releases from a
        // different one are discarded.
        if (taken.session != state->session.name) return;
        const auto s = *state;
        for (const auto& p : taken.pending) {
          // Skips a target whose strip no longer exists.
          if (const auto id = p.target.strip(); id && !proto::find_strip(s.strips, *id)) continue;
          Ui ui;
          ui.spill.reset();
          ui.linked = modes.linked.peek();
          ui.flip = controls.flip.peek();
          ui.all_faders = modes.all_faders.peek();
          ui.strip_send = modes.strip_send.peek();
          // Sends only what differs: if the engine already has the released value, the release
          // arrived before the link dropped or someone has set it since.
          if (is_on(s, ui, p.target) == p.value) continue;
          set(engine, st, modes, controls, p.target, p.value);
        }
        return;
      }
    }
    // Outside a reconnect, releases more than 6 s old are dropped. At 20 s one made at 13.9 goes,
    // while one made at 14 stays.
    const double now = seconds_now();
    const auto& pending = controls.releases.peek().pending;
    if (std::any_of(pending.begin(), pending.end(),
                    [&](const Pending& p) { return p.at < now - 6.0; }))
      controls.releases.update([&](Releases& r) {
        std::erase_if(r.pending, [&](const Pending& p) { return p.at < now - 6.0; });
      });
  });
}

}  // namespace ui::soft
