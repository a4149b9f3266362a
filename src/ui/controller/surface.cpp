// The surface's model: the fader law, the view update, the greeting, knobs, group moves and
// the two delta tests.

#include "src/ui/controller/surface.hpp"

#include <algorithm>
#include <cmath>

#include "src/proto/rules/gang.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/console/column_rotary.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/soft/knobs.hpp"
#include "src/ui/soft/resolve.hpp"

namespace ui::controller::xtouch_ext {

namespace {

// Both ends of the level range in dB. OFF also stands for silence, so the code below compares with
// `<= OFF` and returns OFF exactly.
constexpr float OFF = fader::OFF_DB;
constexpr float TOPDB = fader::TOP_DB;

// Null when no connection has the id. The pointer leads into the mirror's own list, so don't keep
// it across a change to the mirror.
const proto::Connection* find_conn(const proto::MixerState& m, proto::ConnId id) {
  for (const auto& c : m.connections)
    if (c.id == id) return &c;
  return nullptr;
}

// The send level of a strip route other than a group send.
std::optional<float> level_send(const proto::Connection& c) {
  // A route that does not start at a strip has no level here either, and knob_at() then leaves the
  // knob unbound.
  const auto* s = std::get_if<proto::source::Strip>(&c.from);
  if (!s || std::holds_alternative<proto::send::Group>(s->send)) return std::nullopt;
  return app::console::send_level(c);
}

// dB of a fader fraction for a custom fader or send target: off at the bottom, else to 0.05 dB.
float fraction_db(double v) {
  const float f = static_cast<float>(std::clamp(v, 0.0, 1.0));
  const float db = fader::pos_to_db(f);
  // Off is returned before rounding so that it stays exactly OFF. Above it, -12.34 dB becomes
  // -246.8, rounds to -247 and gives -12.35 dB; the last clamp keeps the rounded value in range.
  if (db <= OFF) return OFF;
  return std::clamp(std::round(db * 20.0f) / 20.0f, OFF, TOPDB);
}

}  // namespace

float db_of(std::uint16_t pos) {
  // Zero and unity are answered without the float law, because 12287 / 16383 is about 0.74998 and
  // need not come out at exactly 0 dB. Positions above TOP count as TOP.
  if (pos == 0) return OFF;
  if (pos == UNITY) return 0.0f;
  const float x = std::min(1.0f, static_cast<float>(pos) / TOP);
  return fader::pos_to_db(x);
}

std::uint16_t pos_of(float db) {
  // Clamping first bounds the result to 0..TOP, so the cast cannot overflow: -120 dB gives 0 and
  // +12 dB gives 16383.
  const float f = fader::db_to_pos(std::clamp(db, OFF, TOPDB));
  return static_cast<std::uint16_t>(std::lround(f * TOP));
}

// Makes the three exact levels easy to hit by hand: 0 to 164 become 0, 16219 and up become TOP,
// and 12205 to 12369 become UNITY. Everything between passes unchanged.
std::uint16_t snap(std::uint16_t v) {
  if (v < 165) return 0;
  if (v >= 16219) return TOP;
  if (std::abs(static_cast<int>(v) - UNITY) < 83) return UNITY;
  return v;
}

// Compares the delta with the mirror as it was before, so it must run before the delta is applied.
// Each member of a batch is tested against that same mirror, not against the result of earlier
// members, and an empty batch passes.
bool same_page(const proto::MixerState& mirror, const proto::Delta& delta) {
  if (const auto* b = std::get_if<proto::delta::Batch>(&delta))
    return std::all_of(b->list.begin(), b->list.end(),
                       [&](const proto::Delta& d) { return same_page(mirror, d); });
  if (const auto* s = std::get_if<proto::delta::Strip>(&delta)) {
    const auto* old = proto::find_strip(mirror.strips, s->strip.id);
    if (!old) return false;
    const auto& n = s->strip;
    if (old->groups != n.groups || old->template_ != n.template_) return false;
    if (old->group.has_value() != n.group.has_value()) return false;
    // A strip without a group counts as plain when it has neither send_of nor edits. Only a change
    // of plainness fails the test, not a change within those fields.
    if (!old->group) {
      const bool plain_old = !old->send_of && !old->edits;
      const bool plain_new = !n.send_of && !n.edits;
      if (plain_old != plain_new) return false;
    }
    return true;
  }
  // Every other kind of delta counts as page-changing, which is the cautious answer.
  return false;
}

// Like same_page(), this needs the mirror from before the delta, and one failing member fails a
// whole batch.
bool is_recall::only_levels(const proto::MixerState& mirror, const proto::Delta& delta) {
  if (const auto* b = std::get_if<proto::delta::Batch>(&delta))
    return std::all_of(b->list.begin(), b->list.end(),
                       [&](const proto::Delta& d) { return only_levels(mirror, d); });
  if (const auto* s = std::get_if<proto::delta::Strip>(&delta)) {
    const auto* old = proto::find_strip(mirror.strips, s->strip.id);
    if (!old) return false;
    // Giving the new strip its old fader level and comparing whole strips makes any other
    // difference count, including fields added to the strip's comparison later.
    auto copy = s->strip;
    copy.fader_db = old->fader_db;
    return copy == *old;
  }
  if (const auto* c = std::get_if<proto::delta::Connected>(&delta)) {
    const auto* old = find_conn(mirror, c->connection.id);
    if (!old) return false;
    const auto& n = c->connection;
    // The level is not among the compared fields, so a route passes when that alone changed. A
    // route new to the mirror has already failed above.
    return old->to == n.to && old->slot == n.slot && old->on == n.on && old->pan == n.pan &&
           old->width == n.width;
  }
  return false;
}

// rendered_offset is initialised from page_offset, which works because page_offset is declared
// before it in the class; keep that order.
Surface::Surface(settings::Strips strips, settings::FaderFilter f, Instant now)
    : up_since(now),
      next_greet(now),
      next_watch(now),
      page_offset(strips == settings::Strips::Last8 ? 8 : 0),
      rendered_offset(page_offset),
      own_strips(strips),
      filter(f == settings::FaderFilter::Low      ? 16
             : f == settings::FaderFilter::Medium ? 32
                                                  : 64) {
  meter_db.fill(-std::numeric_limits<float>::infinity());
  // MIDI data bytes end at 0x7F, so 0xFF can never equal a real LED value, not even that of a dark
  // LED.
  for (auto& l : leds) l.fill(0xFF);
  for (auto& fs : faders) {
    fs.target_at = now;
    fs.move_at = now;
  }
}

void Surface::set_view(const View& next) {
  // An equal view leaves everything alone, so repeated records cost no redraw and do not block a
  // touched fader.
  if (next == view) return;
  // A fader under a hand now stands for a different value, and its position would be wrong for
  // that value, so it is blocked. This has to compare the old and new views before `view` is
  // overwritten.
  if (next.sends != view.sends || next.strip_send != view.strip_send)
    for (auto& f : faders)
      if (f.touched) f.blocked = true;
  // The page's slot list depends on page and spill; a change of half keeps it.
  if (next.spill != view.spill || next.page != view.page) page_slots.reset();
  view = next;
  recompute_offset();
  dirty = true;
}

// The window's half, when given, overrides the unit's own setting. A spilled strip that has a
// group forces offset 0 even for Last8. Without a mirror that cannot be known, so the offset must
// be computed again once one arrives.
void Surface::recompute_offset() {
  std::uint8_t offset = 0;
  if (view.half) {
    bool plain = true;
    if (view.spill && mirror) {
      const auto* s = proto::find_strip(mirror->strips, *view.spill);
      if (s && s->group) plain = false;
    }
    offset = *view.half == settings::Strips::Last8 && plain ? 8 : 0;
  } else {
    offset = own_strips == settings::Strips::Last8 ? 8 : 0;
  }
  // A held knob value belongs to what the knob controlled at the old offset, so it must not
  // survive the change.
  if (offset != page_offset)
    for (auto& h : knob_holds) h.reset();
  page_offset = offset;
}

void Surface::greet() {
  // Eight messages that differ only in the channel byte `c`. They are queued in `requests` like
  // all other output.
  for (std::uint8_t c = 0; c < 8; ++c) midi({0xF0, 0x00, 0x00, 0x66, DEVICE, 0x20, c, 0x07, 0xF7});
}

std::optional<proto::StripId> Surface::strip_on(std::size_t i) const {
  // What a fader shows is not reported while the mirror is invalid, since it may name a strip that
  // is out of date.
  if (!mirror_valid || i >= 8) return std::nullopt;
  return faders[i].shows;
}

void Surface::release_pressed() {
  for (auto& both : pressed)
    for (auto& p : both)
      if (p) {
        // The release carries the place stored at the press, so it matches that press even if the
        // page has moved since. Clearing the entry prevents a second release.
        requests.emplace_back(out::Soft{false, *p});
        p.reset();
      }
}

std::optional<app::strip::GainView> Surface::gain_of(proto::StripId strip) const {
  if (!mirror) return std::nullopt;
  return console::gain_view_of(*mirror, strip);
}

// Pan and Gain follow the strip on the fader above the knob, while Send and Custom follow the
// selected strip and count on from page_offset. Nothing is bound while the faders show sends or
// the mirror is invalid.
std::optional<KnobBinding> Surface::knob_at(std::size_t i) const {
  if (!mirror_valid || view.sends || !mirror || i >= 8) return std::nullopt;
  const auto& m = *mirror;
  switch (view.rotary_mode) {
    case proto::RotaryMode::Pan: {
      const auto s = faders[i].shows;
      const auto* strip = s ? proto::find_strip(m.strips, *s) : nullptr;
      if (!strip) return std::nullopt;
      return KnobBinding{knob::Pan{strip->id}, strip->pan};
    }
    case proto::RotaryMode::Gain: {
      const auto s = faders[i].shows;
      if (!s) return std::nullopt;
      const auto g = gain_of(*s);
      if (!g) return std::nullopt;
      return KnobBinding{knob::Gain{*s}, g->gain_db};
    }
    case proto::RotaryMode::Send: {
      if (!view.selected_strip) return std::nullopt;
      const auto knobs = app::console::send_knobs(m, *view.selected_strip);
      // With page_offset 8, knob 2 takes entry 10 of the selected strip's sends; knobs past the
      // end of the list stay unbound.
      const std::size_t k = page_offset + i;
      if (k >= knobs.size()) return std::nullopt;
      const auto& conn = knobs[k].second;
      const auto level = level_send(conn);
      if (!level) return std::nullopt;
      return KnobBinding{knob::Send{conn.id}, *level};
    }
    case proto::RotaryMode::Custom: {
      const auto k =
          soft::unit_knob(m, view.selected_strip, static_cast<std::uint8_t>(page_offset + i));
      if (!k) return std::nullopt;
      return KnobBinding{knob::Target{k->target}, static_cast<float>(k->value)};
    }
  }
  return std::nullopt;
}

// The unit of `value` depends on the binding: dB for a send or gain, a 0 to 1 fraction for fader
// and send targets. It queues a command and leaves the mirror untouched.
void Surface::set_knob(const KnobBinding& binding, float value) {
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, knob::Pan>) {
          engine(proto::cmd::SetLevels{w.strip, std::nullopt, std::nullopt, value});
        } else if constexpr (std::is_same_v<T, knob::Send>) {
          engine(proto::cmd::SetSendLevel{w.conn, value});
        } else if constexpr (std::is_same_v<T, knob::Gain>) {
          // The ports are looked up again at the moment of the change, so a strip that has lost
          // its gain sends nothing.
          if (const auto g = gain_of(w.strip)) engine(proto::cmd::SetGain{g->ports, value});
        } else {
          const auto& t = w.target;
          const auto strip = t.strip();
          if (!strip) return;
          if (std::holds_alternative<proto::target::Fader>(t)) {
            engine(proto::cmd::SetLevels{*strip, fraction_db(value), std::nullopt, std::nullopt});
          } else if (std::holds_alternative<proto::target::Pan>(t)) {
            engine(proto::cmd::SetLevels{*strip, std::nullopt, std::nullopt,
                                         std::clamp(value, -1.0f, 1.0f)});
          } else if (const auto* s = std::get_if<proto::target::Send>(&t)) {
            if (!mirror) return;
            // Without a route from the strip to that destination there is no send to set, and the
            // turn is dropped.
            if (const auto* c = app::console::first_route_into(*mirror, *strip, s->to))
              engine(proto::cmd::SetSendLevel{c->id, fraction_db(value)});
          } else if (const auto* st = std::get_if<proto::target::Stock>(&t)) {
            engine(proto::cmd::SetStock{*strip, st->param, value});
          } else if (const auto* p = std::get_if<proto::target::Plugin>(&t)) {
            engine(
                proto::cmd::SetParam{*strip, p->slot, p->id,
                                     proto::param_set::Normalized{std::clamp(value, 0.0f, 1.0f)}});
          }
        }
      },
      binding.what);
}

std::uint16_t Surface::layer_clamped() const {
  // The empty case must come first, because size() - 1 would wrap round on an empty list. With two
  // layers, page 5 is read as layer 1.
  if (!mirror || mirror->layers.empty()) return 0;
  return std::min<std::uint16_t>(view.page, static_cast<std::uint16_t>(mirror->layers.size() - 1));
}

// Half-open slot range that a group move covers. It uses the offset last rendered, as page_offset
// may already have moved on with a new view.
std::pair<std::size_t, std::size_t> Surface::group_range() const {
  if (!view.half) return {0, app::console::PAGE_SLOTS};
  return {rendered_offset, rendered_offset + 8u};
}

namespace {

// A follower that started at off stays off. The others are counted from their starting level, so
// one that was clamped at the top returns to its old distance when the leader comes back.
float follow(float db, float offset) {
  if (db <= OFF) return OFF;
  return std::clamp(db + offset, OFF, TOPDB);
}

// The stretch below -60 dB counts as no movement for a leader starting there: from -90 to -50 dB
// gives +10, not +40. From -10 to -4 dB gives +6.
float offset_of(float start_db, float new_db) {
  if (start_db <= -60.0f) return std::max(new_db, -60.0f) + 60.0f;
  return new_db - start_db;
}

}  // namespace

// Nullopt means no group move applies, an empty list means the move is to be ignored, and
// otherwise the leader comes first, followed by its followers.
std::optional<std::vector<std::pair<proto::StripId, float>>> Surface::all_faders(
    proto::StripId strip, float new_db, float start_db) {
  if (!mirror || view.sends || view.strip_send) return std::nullopt;
  const auto* s = proto::find_strip(mirror->strips, strip);
  if (!s || s->group) return std::nullopt;
  const auto held = [&](proto::StripId id) {
    return std::any_of(faders.begin(), faders.end(),
                       [&](const FaderState& f) { return f.shows == id && f.held(); });
  };
  // While the leader's fader is held, its recall stays in force, even if all_faders is switched
  // off meanwhile, and moves of other strips are swallowed.
  if (fader_recall && held(fader_recall->leader)) {
    if (fader_recall->leader != strip) return std::vector<std::pair<proto::StripId, float>>{};
  } else {
    fader_recall.reset();
    if (!view.all_faders) return std::nullopt;
    const auto slots = app::console::page_slots(*mirror, layer_clamped(), view.spill);
    const auto [a, b] = group_range();
    auto followers = app::console::fader_followers(mirror->strips, slots, a, b, true, strip);
    if (followers.empty()) return std::nullopt;
    fader_recall = FaderRecall{strip, start_db, std::move(followers)};
  }
  // The offset is taken from the start level stored with the recall; the start_db of later calls
  // in the same gesture is not used.
  const float offset = offset_of(fader_recall->start_db, new_db);
  std::vector<std::pair<proto::StripId, float>> out{{fader_recall->leader, new_db}};
  for (const auto& [id, db] : fader_recall->followers) out.emplace_back(id, follow(db, offset));
  return out;
}

std::optional<std::vector<std::pair<proto::ConnId, float>>> Surface::all_sends(proto::ConnId conn,
                                                                               float new_db,
                                                                               float start_db) {
  // The counterpart of all_faders() for views where faders carry sends, with the same three kinds
  // of result.
  if (!mirror || !(view.strip_send || view.sends)) return std::nullopt;
  const auto held = [&](proto::ConnId id) {
    return std::any_of(faders.begin(), faders.end(),
                       [&](const FaderState& f) { return f.send == id && f.held(); });
  };
  // When both strip_send and sends are set, sends wins and the targets come from the output's side
  // instead of the page's slots.
  const bool relative = view.strip_send && !view.sends;
  if (send_recall && held(send_recall->leader)) {
    if (send_recall->leader != conn) return std::vector<std::pair<proto::ConnId, float>>{};
  } else {
    send_recall.reset();
    if (!view.all_faders) return std::nullopt;
    std::optional<std::pair<float, std::vector<app::console::SendLevel>>> base;
    if (relative) {
      const auto slots = app::console::page_slots(*mirror, layer_clamped(), view.spill);
      const auto [a, b] = group_range();
      base = app::console::send_base(*mirror, slots, a, b, *view.strip_send, conn);
    } else {
      base = app::console::output_base(*mirror, conn);
    }
    if (!base) return std::nullopt;
    send_recall = SendRecall{conn, start_db, std::move(base->second)};
  }
  const float offset = offset_of(send_recall->start_db, new_db);
  std::vector<std::pair<proto::ConnId, float>> out{{send_recall->leader, new_db}};
  const auto moved = proto::relative_targets<proto::ConnId>(send_recall->targets, relative, offset);
  out.insert(out.end(), moved.begin(), moved.end());
  return out;
}

// With nothing remembered as shown, the next render finds every text, ring, LED and colour
// different and sends it again. Motor positions are forgotten in session().
void Surface::forget_shown() {
  for (auto& t : upper_texts) t.reset();
  for (auto& t : lower_texts) t.reset();
  for (auto& r : rings) r.reset();
  for (auto& l : leds) l.fill(0xFF);
  colours.fill(0xFF);
}

void Surface::session(bool is_up, Instant now) {
  // A repeated report of the same state must not restart the greeting or drop touches.
  if (is_up == up) return;
  up = is_up;
  up_since = now;
  for (auto& f : faders) {
    f.touched = f.blocked = f.nudged = false;
    // After a break the motors may stand anywhere, so no earlier position can be relied on.
    f.known_pos.reset();
    f.last_write.reset();
    f.nudge_ref.reset();
    f.nudge_fired = false;
    f.next_nudge.reset();
    f.relative_sends.reset();
  }
  fader_recall.reset();
  send_recall.reset();
  // Buttons held when the state changes are released here, since their own release may never be
  // reported.
  release_pressed();
  forget_shown();
  for (auto& m : meter_states) m = MeterState{};
  if (up) {
    greet();
    greetings = 0;
    // The first greeting goes out at once and the next is due 300 ms later; setting `dirty` makes
    // the next tick draw the whole picture.
    next_greet = now + std::chrono::milliseconds(300);
    dirty = true;
  }
}

}  // namespace ui::controller::xtouch_ext
