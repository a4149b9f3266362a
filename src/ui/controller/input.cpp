// What the surface does with one decoded input of its unit: fader moves and touches, the
// strip buttons, V-Pot turns and pushes. Nothing here waits; output goes into `requests`.

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/controller/surface.hpp"
#include "src/ui/soft/knobs.hpp"

namespace ui::controller::xtouch_ext {

namespace {

using std::chrono::milliseconds;

int dist(std::uint16_t a, std::uint16_t b) {
  return std::abs(static_cast<int>(a) - static_cast<int>(b));
}

// The strip takes no fader level from a unit.
bool no_fader(const proto::MixerState& m, proto::StripId id) {
  // A strip that is not in the mirror, or that has no group, counts as taking levels; only a group
  // with its fader switched off refuses them.
  const auto* s = proto::find_strip(m.strips, id);
  return s && s->group && !s->group->fader;
}

// The binding's target: kinds and targets must agree for a hold to count.
bool same_target(const KnobBinding& a, const KnobBinding& b) {
  return a.what == b.what;
}

// How far the mirrored value may stray from a held one before the hold is given up. Targets and
// gains get infinity, so their hold counts until it expires.
float tolerance(const KnobBinding& b) {
  if (std::holds_alternative<knob::Pan>(b.what)) return 0.2f;
  if (std::holds_alternative<knob::Send>(b.what)) return 3.0f;
  return std::numeric_limits<float>::infinity();
}

}  // namespace

// Strip numbers of 8 and above are dropped here, because the handlers index their per-fader arrays
// without checking.
void Surface::input(const mcu::In& in, Instant now) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, mcu::in::Fader>) {
          if (e.strip < 8) on_fader(e.strip, e.pos, now);
        } else if constexpr (std::is_same_v<T, mcu::in::Touch>) {
          if (e.strip < 8) on_touch(e.strip, e.on, now);
        } else if constexpr (std::is_same_v<T, mcu::in::Button>) {
          if (e.strip < 8) on_button(e.kind, e.strip, e.on, now);
        } else if constexpr (std::is_same_v<T, mcu::in::Encoder>) {
          if (e.strip < 8) on_encoder(e.strip, e.delta, now);
        } else if constexpr (std::is_same_v<T, mcu::in::Push>) {
          if (e.strip < 8) on_push(e.strip, e.on);
        }
      },
      in);
}

void Surface::on_fader(std::size_t i, std::uint16_t v, Instant now) {
  auto& f = faders[i];
  // Where the fader stood before this report. With no known position it is the report itself, so
  // no movement is seen.
  const std::uint16_t p = f.known_pos.value_or(v);
  const bool was_blocked = f.blocked;
  bool echo = false;
  std::optional<std::uint16_t> send;  // the new sent position when a level goes out
  // A lambda, so that its early returns end only the tracking of the position; the echo and the
  // flip handling below still run.
  [&] {
    if (f.nudged) return;
    if (!f.touched) return;
    if (f.settle) {
      if (f.known_pos && dist(*f.known_pos, v) < 48) return;
      f.settle = false;
    }
    f.move_at = now;
    const bool written = std::exchange(f.written, false);
    // Only the first report after a touch is checked for a jump. With a known position of 12000, a
    // report of 7000 is 5000 away and blocks the fader, though the new position is still adopted
    // and echoed.
    if (written && f.known_pos && dist(*f.known_pos, v) >= 4001) {
      const auto k = *f.known_pos;
      const bool was = f.blocked;
      f.blocked = true;
      f.known_pos = v;
      echo = v != k;
      if (!was)
        spdlog::warn("controller: fader {} reports {}, far from where it was told to be: not sent",
                     i, v);
      return;
    }
    // A blocked fader still has its moves recorded and echoed; it just sends no level.
    echo = !f.known_pos || *f.known_pos != v;
    f.known_pos = v;
    if (f.blocked) return;
    const auto s = snap(v);
    if (f.sent_pos && s != *f.sent_pos) {
      // The filter holds back small moves only where snap() left the position as it was; a report
      // that snap() altered goes out however short the move.
      if (s == v && dist(*f.sent_pos, v) < filter) return;
      f.sent_pos = s;
      send = s;
    }
  }();
  if (f.nudged && f.touched) return;  // ignored entirely
  // A pitch-bend message with the fader as its channel, low seven bits first: position 10000 goes
  // out as 16, then 78.
  if (echo)
    midi({static_cast<std::uint8_t>(0xE0 + i), static_cast<std::uint8_t>(v & 0x7F),
          static_cast<std::uint8_t>(v >> 7)});
  // In flip the fader works as a switch between 0 dB and the floor, and only while no kind of send
  // is on it.
  const bool flip = view.flip && !view.sends && !view.strip_send && !f.send && !f.relative;
  if (flip) {
    if (f.nudge_fired) return;
    const auto strip = strip_on(i);
    if (!strip || !mirror || no_fader(*mirror, *strip)) return;
    std::uint16_t ref = 0;
    if (f.touched) {
      // The reference stays fixed for the whole touch, so slow movement adds up. From 8000, 8095
      // does nothing, 8096 asks for 0 dB and 7904 for the floor. nudge_fired then allows no second
      // nudge until release.
      if (!f.nudge_ref) f.nudge_ref = was_blocked ? v : p;
      ref = *f.nudge_ref;
      if (dist(v, ref) < 96) return;
      f.nudge_fired = true;
    } else {
      // Without a touch the known position is not updated above, so it serves as the reference,
      // and nudges are kept at least 500 ms apart.
      if (f.next_nudge && *f.next_nudge > now) return;
      ref = p;
      if (dist(v, p) < 96) return;
      f.next_nudge = now + milliseconds(500);
    }
    f.nudged = true;
    const float level = ref < v ? 0.0f : proto::kFaderFloorDb;
    spdlog::info("controller: fader {} \u2212\u221e/0 nudge from {} at {}: {} dB", i, ref, v,
                 level);
    const auto t = pos_of(level);
    if (t != f.target) {
      f.target = t;
      f.target_at = now;
    }
    engine(proto::cmd::SetLevels{*strip, level, std::nullopt, std::nullopt});
    return;
  }
  // Set only for a touched, unblocked fader that moved far enough, so everything below may assume
  // all three.
  if (!send) return;
  const float db = db_of(*send);
  const float start = db_of(snap(p));
  if (f.send) {
    if (!mirror_valid) return;
    // No value means the send moves alone, a filled list moves the sends together, and an empty
    // list sends nothing and blocks the fader.
    const auto group = all_sends(*f.send, db, start);
    if (!group)
      engine(proto::cmd::SetSendLevel{*f.send, db});
    else if (group->empty())
      f.blocked = true;
    else
      engine(proto::cmd::SetSendLevels{*group});
    return;
  }
  if (f.relative) {
    if (!view.strip_send || !f.shows || !mirror || !mirror_valid) return;
    // Gathered on the first move and kept until the next touch or release, so every offset of one
    // touch is applied to the same sends.
    if (!f.relative_sends)
      f.relative_sends = app::console::routed_sends(*mirror, *f.shows, *view.strip_send);
    // The full travel spans −20 to +20 dB around the middle: three quarters of TOP gives +10 dB.
    // Offsets under 0.25 dB count as zero, which makes the middle easy to find.
    float offset = (static_cast<float>(v) / TOP * 2.0f - 1.0f) * 20.0f;
    if (std::abs(offset) < 0.25f) offset = 0;
    engine(proto::cmd::SetSendLevels{
        proto::relative_targets<proto::ConnId>(*f.relative_sends, true, offset)});
    return;
  }
  // In a sends view, a fader without a send must not fall through and change the strip's own
  // level.
  if (view.sends || (view.strip_send && f.shows != view.strip_send)) return;
  const auto strip = strip_on(i);
  if (!strip || (mirror && no_fader(*mirror, *strip))) return;
  const auto group = all_faders(*strip, db, start);
  if (!group)
    engine(proto::cmd::SetLevels{*strip, db, std::nullopt, std::nullopt});
  else if (group->empty())
    f.blocked = true;
  else
    engine(proto::cmd::SetFaderLevels{*group});
}

void Surface::on_touch(std::size_t i, bool on, Instant now) {
  auto& f = faders[i];
  // Only touches are ignored during the first second; a release always goes on to clear the state
  // below.
  if (on && (now < up_since || now - up_since < std::chrono::seconds(1))) {
    spdlog::info("controller: fader {} touched as the unit came up: ignored", i);
    return;
  }
  if (on) {
    // Without a known position the touch does not count, and on_fader() then sends no level for
    // its moves.
    if (f.known_pos) {
      const auto k = *f.known_pos;
      f.touched = true;
      f.settle = false;
      f.written = true;
      f.hold_until.reset();
      f.nudge_release.reset();
      f.move_at = now;
      // The starting position counts as already sent, so resting a finger on the fader changes
      // nothing.
      f.sent_pos = snap(k);
      // The fader may still be travelling on its own: it was written to under 500 ms ago, or
      // stands 801 or more from its target. Its reports would then not be the user's moves, so
      // they are blocked.
      if (f.last_write && now - *f.last_write < milliseconds(500))
        f.blocked = true;
      else if (dist(k, f.target) >= 801)
        f.blocked = true;
    }
  } else if (f.touched) {
    // This has to read `nudged` before the line below clears it.
    if (f.nudged)
      f.nudge_release = now;
    else
      f.hold_until = now + milliseconds(150);
  }
  if (!on) f.touched = f.settle = f.nudged = false;
  f.relative_sends.reset();
  // Touching or releasing the fader that leads a recall ends that recall.
  if (fader_recall && f.shows == fader_recall->leader) fader_recall.reset();
  if (send_recall && f.send == send_recall->leader) send_recall.reset();
  if (!on) {
    f.nudge_ref.reset();
    f.nudge_fired = false;
    f.next_nudge = now + milliseconds(500);
  }
  spdlog::info("controller: fader {} touch {} (touched {}, blocked {}, written {})", i, on,
               f.touched, f.blocked,
               f.known_pos ? std::to_string(*f.known_pos) : std::string("none"));
  dirty = true;
  // In the sends view, touching a fader also tells the window which destination its send goes to.
  if (f.touched && mirror_valid && f.send && view.sends && mirror)
    for (const auto& c : mirror->connections)
      if (c.id == *f.send) {
        requests.emplace_back(out::SendDest{c.to});
        break;
      }
}

// A press remembers its place so that the release reaches it even after a page change.
void Surface::press_place(std::optional<proto::Place>& slot, proto::Place here, bool on) {
  if (on) {
    slot = here;
    requests.emplace_back(out::Soft{true, here});
  } else {
    // A release with no remembered press falls back to the place the button stands for now.
    const proto::Place place = slot.value_or(here);
    slot.reset();
    requests.emplace_back(out::Soft{false, place});
  }
}

void Surface::on_button(mcu::Button kind, std::size_t i, bool on, Instant now) {
  // REC comes before the checks below because its releases matter and must pass even while the
  // mirror is not valid. The other buttons act on the press alone.
  if (kind == mcu::Button::Rec) {
    press_place(pressed[i][1], proto::place::Rec{static_cast<std::uint8_t>(page_offset + i)}, on);
    return;
  }
  if (!on || !mirror_valid || !mirror) return;
  const auto s = faders[i].shows;
  if (!s) return;
  const auto& m = *mirror;
  const auto* strip = proto::find_strip(m.strips, *s);
  switch (kind) {
    case mcu::Button::Solo: {
      const bool soloed = std::find(m.solos.begin(), m.solos.end(), *s) != m.solos.end();
      engine(proto::cmd::Solo{*s, !soloed});
      return;
    }
    case mcu::Button::Mute:
      if (strip && strip->group && !strip->group->mute) return;
      engine(proto::cmd::SetLevels{*s, std::nullopt, !(strip && strip->mute), std::nullopt});
      return;
    case mcu::Button::Select: {
      // In flip, Select toggles the level instead of selecting: at the floor it goes to 0 dB, from
      // anywhere else to the floor.
      if (view.flip && !view.sends && !view.strip_send) {
        if (strip && (!strip->group || strip->group->fader))
          engine(proto::cmd::SetLevels{
              *s, strip->fader_db <= proto::kFaderFloorDb ? 0.0f : proto::kFaderFloorDb,
              std::nullopt, std::nullopt});
        return;
      }
      // The slot the fader shows: the page offset, as the REC and Push places use.
      const std::uint16_t layers = static_cast<std::uint16_t>(m.layers.size());
      // Page 5 with three layers gives layer 2. The zero case is apart because `layers - 1` would
      // then be no valid index.
      const std::uint16_t layer = layers == 0 ? 0 : std::min<std::uint16_t>(view.page, layers - 1);
      requests.emplace_back(out::Select{page_offset + i, *s, layer});
      // Both presses send a Select, and the second within 400 ms adds the DoubleSelect. Forgetting
      // the pair afterwards makes a third quick press start anew.
      if (last_select && last_select->first == i && now - last_select->second < milliseconds(400)) {
        requests.emplace_back(out::DoubleSelect{*s});
        last_select.reset();
      } else {
        last_select = std::pair{i, now};
      }
      return;
    }
    case mcu::Button::Rec:
      return;
  }
}

void Surface::on_encoder(std::size_t i, int d, Instant now) {
  const auto binding = knob_at(i);
  if (!binding) return;
  const float c = binding->value;
  float b = c;
  // Fast turns build on the value last asked for, as the mirror may not show it yet. For a send
  // held at −10 dB, a mirrored −12 keeps −10 as the base, while −20 is beyond the tolerance and
  // replaces it.
  if (const auto& h = knob_holds[i]; h && same_target(h->binding, *binding) && h->until > now)
    b = std::abs(h->value - c) > tolerance(*binding) ? c : h->value;
  float n = 0;
  if (std::holds_alternative<knob::Pan>(binding->what)) {
    n = std::clamp(b + static_cast<float>(d) / 32.0f, -1.0f, 1.0f);
  } else if (std::holds_alternative<knob::Send>(binding->what)) {
    // Raising the base to −60.5 lets one step up from the floor land on −60 dB. Results are
    // rounded to half decibels, and one step down from −60 goes to the floor.
    const float m = std::max(b, -60.5f);
    n = std::round((m + 0.5f * static_cast<float>(d)) * 2.0f) / 2.0f;
    n = std::min(n, proto::kSendCeilingDb);
    if (n < -60.0f) n = proto::kSendFloorDb;
  } else if (std::holds_alternative<knob::Target>(binding->what)) {
    if (!mirror) return;
    const auto k =
        soft::unit_knob(*mirror, view.selected_strip, static_cast<std::uint8_t>(page_offset + i));
    if (!k) return;
    n = static_cast<float>(soft::unit_step(*k, b, d));
  } else {
    const auto g = gain_of(std::get<knob::Gain>(binding->what).strip);
    if (!g) return;
    n = std::clamp(b + static_cast<float>(d) * g->step_db, g->min_db, g->max_db);
  }
  // Each turn renews the hold for another two seconds.
  knob_holds[i] = KnobHold{*binding, now + milliseconds(2000), n};
  set_knob(*binding, n);
  dirty = true;
}

void Surface::on_push(std::size_t i, bool on) {
  auto& slot = pressed[i][0];
  if (view.rotary_mode == proto::RotaryMode::Custom) {
    press_place(slot, proto::place::Push{static_cast<std::uint8_t>(page_offset + i)}, on);
    return;
  }
  // Outside Custom mode a release matters only if its press was made in Custom mode; that soft
  // control must still be let go.
  if (!on) {
    if (slot) {
      requests.emplace_back(out::Soft{false, *slot});
      slot.reset();
    }
    return;
  }
  const auto binding = knob_at(i);
  if (!binding) return;
  if (const auto* g = std::get_if<knob::Gain>(&binding->what)) {
    requests.emplace_back(out::Phantom{g->strip});
  } else if (std::holds_alternative<knob::Pan>(binding->what)) {
    // The hold is dropped before centring; otherwise the next turn could continue from the old pan
    // value.
    knob_holds[i].reset();
    set_knob(*binding, 0.0f);
  }
}

}  // namespace ui::controller::xtouch_ext
