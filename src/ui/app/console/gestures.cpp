/*
 * Turns a fader's reported level into an edit of that fader alone or into one list that moves its
 * followers too. In all-faders mode the first fader to move becomes the anchor and stores the
 * followers' starting levels; its later moves are computed from that stored drag, not from current
 * levels. A different fader moved meanwhile is put in held and sends nothing through the gesture.
 * The part lasts until the fader's end, or the drop of its end component, releases it.
 */
#include "src/ui/app/console/gestures.hpp"

#include <algorithm>
#include <optional>

#include "src/proto/rules/gang.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/law.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::app::console {

namespace {

float clamp_db(float v) {
  return std::clamp(v, fader::OFF_DB, fader::TOP_DB);
}

// Written only on change, so the followers memo does not run on every move.
template <class T>
void write(const rx::Signal<AllGesture<T>>& signal, const AllGesture<T>& g) {
  if (!(g == signal.peek())) signal.set(g);
}

// Ending the anchor drops the drag but leaves the other faders in held until their own ends;
// ending a held fader leaves the drag running. An id that is in neither changes nothing, so the
// signal is not set.
template <class T>
void end_part(const rx::Signal<AllGesture<T>>& signal, T id) {
  auto g = signal.peek();
  if (g.drag && g.drag->anchor == id) g.drag.reset();
  std::erase(g.held, id);
  write(signal, g);
}

template <class T>
bool held(const AllGesture<T>& g, T id) {
  return std::find(g.held.begin(), g.held.end(), id) != g.held.end();
}

}  // namespace

// From −∞ a plain difference would be infinite, so low starts count from −60: a move to −50 gives
// 10 and one to −70 gives 0. From −10 to −4 gives 6.
float gesture_offset(float start, float v) {
  return start <= -60.0f ? std::max(v, -60.0f) + 60.0f : v - start;
}

std::vector<std::pair<proto::StripId, float>> fader_targets(
    proto::StripId anchor, float v, const AllGesture<proto::StripId>::Drag& drag) {
  const float d = gesture_offset(drag.anchor_start, v);
  std::vector<std::pair<proto::StripId, float>> out;
  out.reserve(drag.levels.size() + 1);
  out.emplace_back(anchor, v);
  // Offsets apply to the starting levels, so a follower stopped at the top or bottom gets its old
  // distance back when the anchor returns. With an offset of 6, a follower that began at −20 goes
  // to −14.
  for (const auto& [id, level] : drag.levels)
    out.emplace_back(id, level <= fader::OFF_DB ? fader::OFF_DB : clamp_db(level + d));
  return out;
}

std::vector<std::pair<proto::ConnId, float>> send_targets(
    proto::ConnId anchor, float v, const AllGesture<proto::ConnId>::Drag& drag) {
  const float d = gesture_offset(drag.anchor_start, v);
  auto rest = proto::relative_targets<proto::ConnId>(drag.levels, true, d);
  std::vector<std::pair<proto::ConnId, float>> out;
  out.reserve(rest.size() + 1);
  out.emplace_back(anchor, v);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

void strip_fader_move(const connection::Engine& engine, const settings::SettingsStore& settings,
                      const Modes& modes, const Gestures& gestures, proto::StripId strip, float v,
                      std::uint16_t layer, bool alone) {
  v = clamp_db(v);
  const auto plain = [&] {
    (void)console::edit_strip(engine, strip, [v](proto::Strip& s) { s.fader_db = v; });
  };
  const auto& state = engine.state.peek();
  if (alone || !state) return plain();
  // While the faders show a send strip's sends, a strip fader starts no gesture; one already
  // running goes on, since this is read only when there is no drag.
  const bool all = modes.all_faders.peek() && !modes.strip_send.peek();
  auto g = gestures.fader.peek();
  std::optional<std::vector<std::pair<proto::StripId, float>>> list;
  // Tested before the drag: a held fader still moving after the anchor has ended must not start a
  // gesture of its own.
  if (held(g, strip)) {
  } else if (!g.drag) {
    const auto* s = proto::find_strip(state->strips, strip);
    if (!all || !s) return plain();
    const auto slots = page_slots(*state, layer, modes.spill.peek());
    const auto [start, end] = shown_slots(settings, modes);
    // The moved strip is left out of the followers because fader_targets puts it first itself. Its
    // starting level is the state's, from before this move is sent.
    g.drag = AllGesture<proto::StripId>::Drag{
        fader_followers(state->strips, slots, start, end, true, strip), strip, s->fader_db};
    list = fader_targets(strip, v, *g.drag);
  } else if (g.drag->anchor == strip) {
    list = fader_targets(strip, v, *g.drag);
  } else {
    g.held.push_back(strip);
  }
  write(gestures.fader, g);
  if (list) (void)engine.send_with(proto::cmd::SetFaderLevels{std::move(*list)}, true);
}

void send_fader_move(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const Modes& modes, const Gestures& gestures, proto::StripId bus,
                     proto::ConnId conn, float v, std::uint16_t layer) {
  v = clamp_db(v);
  const auto alone = [&] { (void)engine.send_with(proto::cmd::SetSendLevel{conn, v}, true); };
  const auto& state = engine.state.peek();
  if (!state) return alone();
  auto g = gestures.output.peek();
  std::optional<std::vector<std::pair<proto::ConnId, float>>> list;
  if (held(g, conn)) {
  } else if (!g.drag) {
    if (!modes.all_faders.peek()) return alone();
    const auto slots = page_slots(*state, layer, modes.spill.peek());
    const auto [start, end] = shown_slots(settings, modes);
    auto base = send_base(*state, slots, start, end, bus, conn);
    // A send that is not among the shown ones has no base, so it moves alone and leaves the
    // gesture signal untouched.
    if (!base) return alone();
    g.drag = AllGesture<proto::ConnId>::Drag{std::move(base->second), conn, base->first};
    list = send_targets(conn, v, *g.drag);
  } else if (g.drag->anchor == conn) {
    list = send_targets(conn, v, *g.drag);
  } else {
    g.held.push_back(conn);
  }
  write(gestures.output, g);
  if (list) (void)engine.send_with(proto::cmd::SetSendLevels{std::move(*list)}, true);
}

void all_faders_end(const Gestures& gestures, proto::StripId strip) {
  end_part(gestures.fader, strip);
}

void all_outputs_end(const Gestures& gestures, proto::ConnId conn) {
  end_part(gestures.output, conn);
}

vdom::VNode strip_gesture_end(const strip_gesture_endProps& p) {
  const auto& gestures = vdom::use_context<Gestures>();
  // The handler keeps its own copy of the gestures and the id, so it does not use the context
  // reference or the props when it runs.
  vdom::use_drop([gestures, id = p.id] { all_faders_end(gestures, id); });
  return vdom::placeholder();
}

vdom::VNode output_gesture_end(const output_gesture_endProps& p) {
  const auto& gestures = vdom::use_context<Gestures>();
  vdom::use_drop([gestures, id = p.id] { all_outputs_end(gestures, id); });
  return vdom::placeholder();
}

}  // namespace ui::app::console
