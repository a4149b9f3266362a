// The surface's render step: greetings, expiries, custom-parameter watching, what the eight
// faders show, the motor faders and the meters. Nothing equal to what the unit last received
// is sent again.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "src/proto/records/chars.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/controller/surface.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/soft/knobs.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/ui/soft/words.hpp"

namespace ui::controller::xtouch_ext {

namespace {

using std::chrono::milliseconds;

constexpr std::array<std::uint8_t, 24> SCRIBBLE = {1, 3, 3, 2, 2, 6, 6, 6, 4, 5, 5, 7,
                                                   1, 3, 3, 2, 2, 6, 4, 5, 5, 5, 7, 7};

long round_away(double v) {
  return std::lround(v);
}

// No colour, or a number past the table's 24 entries, gives 7, so the index stays in bounds.
std::uint8_t colour_of(const std::optional<std::uint8_t>& c) {
  return c && *c < SCRIBBLE.size() ? SCRIBBLE[*c] : 7;
}

// The first threshold met wins, so they must stay in falling order: -12 gives 9, -12.1 gives 7.
// NaN fails each comparison and gives 0. meters() handles 0 dB and above itself.
std::uint8_t meter_step(float m) {
  if (m >= -3) return 12;
  if (m >= -6) return 11;
  if (m >= -12) return 9;
  if (m >= -20) return 7;
  if (m >= -30) return 5;
  if (m >= -40) return 3;
  if (m >= -60) return 1;
  return 0;
}

// The low nibble is held to 1-11, so this never gives the dark ring, 0: p = 0 gives 0x21, 7 gives
// 0x27.
std::uint8_t steps_ring(long p) {
  if (p < 2) return 0x21;
  if (p >= 11) return 0x2B;
  return static_cast<std::uint8_t>(0x20 | p);
}

std::uint8_t level_ring(float db) {
  if (db <= fader::OFF_DB) return 0;
  if (db > fader::TOP_DB) return 0x2B;
  return steps_ring(round_away(11.0 * fader::db_to_pos(db)));
}

// From the pan in whole percent, as its text shows it, so that a stored −0.3 is exactly L30.
std::uint8_t pan_ring(double pan) {
  // Maps -1..1 to 1..11 with 6 in the middle. At -0.3 the percent is -30, and (600 - 150) / 100 =
  // 4.5 rounds to 5, ring 0x15. The raw float lies just below -0.3 and would round to 4.
  const long p = round_away((600.0 + 5.0 * static_cast<double>(round_away(100.0 * pan))) / 100.0);
  return p < 11 ? static_cast<std::uint8_t>(0x10 | std::max(0L, p)) : 0x1B;
}

std::string pan_text(float pan) {
  // Rounded before the sign is tested, so -0.004 reads "Pan C" and not "Pan L0".
  const long n = round_away(100.0 * pan);
  if (n == 0) return "Pan C";
  return n < 0 ? fmt::format("Pan L{}", -n) : fmt::format("Pan R{}", n);
}

// The label from its first "→ " on.
std::string arrow_part(const std::string& label) {
  const auto at = label.find("\u2192 ");
  return at == std::string::npos ? std::string{} : label.substr(at);
}

// Empty for a source that isn't a strip and for a group send; render() then shows no level on the
// knob and puts a send fader at the off level.
std::optional<float> usable(const proto::Connection& c) {
  const auto* s = std::get_if<proto::source::Strip>(&c.from);
  if (!s || std::holds_alternative<proto::send::Group>(s->send)) return std::nullopt;
  return app::console::send_level(c);
}

}  // namespace

// MIDI data bytes must stay below 0x80, so the position is split into seven-bit halves, low first:
// 8191 on fader 0 is E0 7F 3F.
void Surface::write_motor(std::size_t i, std::uint16_t pos) {
  const std::uint16_t p = std::min(pos, TOP);
  midi({static_cast<std::uint8_t>(0xE0 + i), static_cast<std::uint8_t>(p & 0x7F),
        static_cast<std::uint8_t>((p >> 7) & 0x7F)});
}

// The order matters: greetings and expiries set dirty in time for the render of the same tick, and
// motors() works from the targets render() has just set. When motors() sets dirty, that render
// waits for the next tick.
void Surface::tick(Instant now) {
  if (!mirror_valid || !up) return;
  // 1. Greeting.
  if (now >= next_greet) {
    greet();
    forget_shown();
    dirty = true;
    // The count isn't raised yet, so the positions are written again when one greeting has gone
    // before. Held faders are left alone.
    if (greetings == 1)
      for (std::size_t i = 0; i < 8; ++i)
        if (faders[i].known_pos && !faders[i].held()) write_motor(i, *faders[i].known_pos);
    ++greetings;
    // Reads the raised count: 700 ms after the first greeting, 2 s after the second, then 10 s
    // each time.
    next_greet = now + (greetings == 1   ? milliseconds(700)
                        : greetings == 2 ? milliseconds(2000)
                                         : milliseconds(10000));
  }
  // 2. Expiry.
  for (auto& h : knob_holds)
    if (h && h->until <= now) {
      h.reset();
      dirty = true;
    }
  for (auto& f : faders)
    if (f.next_nudge && *f.next_nudge <= now) {
      f.next_nudge.reset();
      // Under a finger the flag stays, and with it the leave motors() has to write despite the
      // touch.
      if (!f.touched) f.nudged = false;
    }
  // 3. Custom parameters.
  if (view.rotary_mode == proto::RotaryMode::Custom && mirror && now >= next_watch) {
    // Once a second the plugins behind the eight rotaries in view are watched again. Two rotaries
    // on one plugin slot give one request, as equal pairs are dropped.
    next_watch = now + milliseconds(1000);
    std::vector<std::pair<proto::StripId, std::uint8_t>> pairs;
    for (std::size_t i = 0; i < 8; ++i) {
      const auto n = static_cast<std::uint8_t>(page_offset + i);
      const auto c =
          std::find_if(mirror->controls.begin(), mirror->controls.end(), [&](const auto& ctl) {
            const auto* r = std::get_if<proto::place::Rotary>(&ctl.place);
            return r && r->number == n;
          });
      if (c == mirror->controls.end()) continue;
      const auto t = soft::resolve(*mirror, view.selected_strip, c->target);
      if (!t) continue;
      const auto* p = std::get_if<proto::target::Plugin>(&*t);
      const auto strip = t->strip();
      if (!p || !strip) continue;
      const std::pair pair{*strip, p->slot};
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    for (const auto& [s, slot] : pairs) engine(proto::cmd::WatchParams{s, slot});
  }
  // 4. Render.
  if (dirty && mirror) {
    // Cleared before the call, so a request raised during render() isn't lost. Without a mirror it
    // stays set until one is there.
    dirty = false;
    render(now);
  }
  motors(now);
  meters(now);
}

// Fills want for the eight positions, lets the send views overwrite it, and only then compares the
// result with what was last sent. Sending earlier would show the unit states that a later step
// replaces.
void Surface::render(Instant now) {
  const auto& m = *mirror;
  const std::uint16_t layer = layer_clamped();
  // Rebuilt only when empty, so whatever changes the layer, the spill or the slots must reset it.
  // slots refers into it, so it must not be reset while this function runs.
  if (!page_slots) page_slots = app::console::page_slots(m, layer, view.spill);
  const auto& slots = *page_slots;
  const auto at = [&](std::size_t s) -> std::optional<proto::StripId> {
    return s < slots.size() ? slots[s] : std::nullopt;
  };
  const proto::Strip* spilled = view.spill ? proto::find_strip(m.strips, *view.spill) : nullptr;
  const bool spill_control = spilled && spilled->group;

  // 3. The selected position.
  std::optional<std::size_t> selected;
  // A strip can sit in several slots; the remembered one tells which to light. On its own layer it
  // counts while it still holds the strip, else the first slot with the strip is taken. From
  // another layer it counts only if locked, and otherwise no position is lit, even if the strip is
  // in view.
  if (view.selected_strip) {
    const auto sel = *view.selected_strip;
    bool decided = false;
    if (view.selected_slot) {
      const auto [l, s] = *view.selected_slot;
      if (l == layer) {
        if (s < slots.size() && at(s) == sel) {
          selected = s;
          decided = true;
        }
      } else {
        decided = true;
        const bool locked =
            !spill_control &&
            std::find(m.locked_slots.begin(), m.locked_slots.end(), s) != m.locked_slots.end();
        if (locked && at(s) == sel) selected = s;
      }
    }
    if (!decided)
      for (std::size_t s = 0; s < slots.size(); ++s)
        if (slots[s] == sel) {
          selected = s;
          break;
        }
  }
  // 4. Send knobs.
  std::vector<app::console::Labelled> knobs;
  if (view.selected_strip && (view.rotary_mode == proto::RotaryMode::Send || view.sends))
    knobs = app::console::send_knobs(m, *view.selected_strip);

  std::array<Want, 8> want;
  for (std::size_t i = 0; i < 8; ++i) {
    auto& w = want[i];
    const std::size_t s = page_offset + i;
    const bool held = faders[i].held();
    const bool turning = knob_holds[i].has_value();
    std::uint8_t ring = 0;
    const auto id = at(s);
    const proto::Strip* strip = id ? proto::find_strip(m.strips, *id) : nullptr;
    const std::optional<float> usable_level =
        s < knobs.size() ? usable(knobs[s].second) : std::nullopt;
    const bool has_level = usable_level.has_value();
    const float knob_level = usable_level.value_or(fader::OFF_DB);
    if (strip) {
      w.shows = strip->id;
      w.target = strip->group && !strip->group->fader ? 0 : pos_of(strip->fader_db);
      // The strip's own mute (0x7F) wins over one that comes from a muted group it belongs to
      // (0x01, blinking). A group without a mute stays dark whatever its stored flag.
      if (strip->group && !strip->group->mute) {
        w.mute = 0;
      } else if (strip->mute) {
        w.mute = 0x7F;
      } else {
        const bool by_group = std::any_of(strip->groups.begin(), strip->groups.end(), [&](auto g) {
          const auto* c = proto::find_strip(m.strips, g);
          return c && c->group && c->group->mute && c->mute;
        });
        w.mute = by_group ? 0x01 : 0;
      }
      w.solo = std::find(m.solos.begin(), m.solos.end(), strip->id) != m.solos.end();
      w.select = selected == s;
      if (held) {
        w.upper = fader::fader_text(strip->fader_db);
      } else {
        switch (view.rotary_mode) {
          case proto::RotaryMode::Pan:
            w.upper = pan_text(strip->pan);
            break;
          case proto::RotaryMode::Gain:
            w.upper = "Gain";
            break;
          case proto::RotaryMode::Send:
            if (s < knobs.size()) {
              // The level replaces the label while the knob turns. Up to four characters leave
              // room for " dB" in the seven of a strip's display.
              if (turning && has_level) {
                w.upper = fader::fader_text(knob_level);
                // Characters, not bytes: the minus sign and infinity take three each.
                if (proto::count_chars(w.upper) < 5) w.upper += " dB";
              } else {
                w.upper = arrow_part(knobs[s].first);
              }
            }
            break;
          case proto::RotaryMode::Custom:
            break;
        }
      }
      w.lower = app::console::strip_title(m, *strip);
      w.colour = colour_of(strip->color);
      if (view.rotary_mode == proto::RotaryMode::Pan)
        ring = pan_ring(strip->pan);
      else if (view.rotary_mode == proto::RotaryMode::Send && has_level)
        ring = level_ring(knob_level);
    } else {
      // Send knobs belong to the selected strip, not to the one at this position, so a position
      // without a strip can still show a level.
      if (view.rotary_mode == proto::RotaryMode::Send && has_level) ring = level_ring(knob_level);
    }
    w.rec = s < 16 && view.lit[s];
    // 6. Custom knobs.
    if (view.rotary_mode == proto::RotaryMode::Custom && !view.sends) {
      // Overrides the ring and text above, except that a held fader keeps its level text. A
      // centred knob at 0.5 becomes pan 0, ring 0x16; a plain one at 0.5 gives 5.5, rounded to 6,
      // ring 0x26.
      const auto k = soft::unit_knob(m, view.selected_strip, static_cast<std::uint8_t>(s));
      if (!k) {
        ring = 0;
        if (!held) w.upper.clear();
      } else {
        ring = k->centred ? pan_ring(2.0 * k->pos - 1.0) : steps_ring(round_away(11.0 * k->pos));
        if (!held) w.upper = turning ? k->text : k->label;
      }
    }
    w.ring = {0xB0, static_cast<std::uint8_t>(0x30 + i), ring};
  }

  // 7. Strip sends on the faders.
  if (view.strip_send && !view.sends) {
    // The fader of each other strip now stands for its send into x, while x keeps its normal
    // fader. A strip without a usable route gets no send, target 0 and a blank text.
    const auto x = *view.strip_send;
    const auto* xs = proto::find_strip(m.strips, x);
    const std::string label = "\u2192" + soft::short_name(xs ? xs->name : std::string{}, 6);
    for (std::size_t i = 0; i < 8; ++i) {
      auto& w = want[i];
      if (!w.shows || *w.shows == x) continue;
      w.send.reset();
      w.target = 0;
      w.upper.clear();
      const auto* strip = proto::find_strip(m.strips, *w.shows);
      if (!strip) continue;
      if (!strip->group) {
        const auto* c = app::console::first_route_into(m, strip->id, x);
        const auto* from = c ? std::get_if<proto::source::Strip>(&c->from) : nullptr;
        if (c && from && !std::holds_alternative<proto::send::Group>(from->send)) {
          const float level = app::console::send_level(*c).value_or(fader::OFF_DB);
          w.send = c->id;
          w.target = pos_of(level);
          w.upper = faders[i].held() ? fader::fader_text(level) : label;
        }
      } else if (strip->group->fader && !app::console::routed_sends(m, strip->id, x).empty()) {
        // A group is marked relative and its fader parks at mid-travel, 16383 / 2 rounded down,
        // instead of showing a level.
        w.relative = true;
        w.target = 8191;
        w.upper = label;
      }
    }
  }
  // 8. Sends on the faders.
  if (view.sends) {
    // With half set, the first fader takes the first send whatever the page; otherwise a
    // page_offset of 8 puts the ninth send there.
    for (std::size_t i = 0; i < 8; ++i) {
      auto& w = want[i];
      w.ring = {0xB0, static_cast<std::uint8_t>(0x30 + i), 0};
      w.send.reset();
      w.target = 0;
      w.upper.clear();
      const std::size_t k = i + (view.half ? 0 : page_offset);
      if (k < knobs.size()) {
        const float level = usable(knobs[k].second).value_or(fader::OFF_DB);
        w.send = knobs[k].second.id;
        w.target = pos_of(level);
        w.upper = faders[i].held() ? fader::fader_text(level) : arrow_part(knobs[k].first);
      }
      if (!w.shows) w.colour = 7;
    }
  }
  // 9. Meters watch.
  std::vector<proto::StripId> shown;
  for (const auto& w : want)
    if (w.shows) shown.push_back(*w.shows);
  // An empty optional means that nothing was asked for yet, so even an empty list is sent once.
  // Later requests need a change in the strips or their order.
  if (!watched || *watched != shown) {
    watched = shown;
    engine(proto::cmd::WatchMeters{shown, {}});
  }
  rendered_offset = page_offset;
  // 11. Output.
  for (std::size_t i = 0; i < 8; ++i) {
    auto& w = want[i];
    auto& f = faders[i];
    // The fader now controls something else. Under a finger it is blocked until motors() sees the
    // release.
    if (w.shows != f.shows || w.send != f.send || w.relative != f.relative) {
      if (f.touched) f.blocked = true;
      f.shows = w.shows;
      f.send = w.send;
      f.relative = w.relative;
      f.relative_sends.reset();
    }
    // Only a new target restarts the 150 ms wait in motors(); otherwise frequent renders would
    // keep putting the write off.
    if (w.target != f.target) {
      f.target = w.target;
      f.target_at = now;
    }
    const std::array<std::pair<std::uint8_t, std::uint8_t>, 4> led = {{
        {static_cast<std::uint8_t>(0x10 + i), w.mute},
        {static_cast<std::uint8_t>(0x08 + i), static_cast<std::uint8_t>(w.solo ? 0x7F : 0)},
        {static_cast<std::uint8_t>(0x18 + i), static_cast<std::uint8_t>(w.select ? 0x7F : 0)},
        {static_cast<std::uint8_t>(0x00 + i), static_cast<std::uint8_t>(w.rec ? 0x7F : 0)},
    }};
    // k also indexes the cache, so the rows of led must keep their order.
    for (std::size_t k = 0; k < 4; ++k)
      if (leds[i][k] != led[k].second) {
        leds[i][k] = led[k].second;
        midi({0x90, led[k].first, led[k].second});
      }
    const auto c = static_cast<std::uint8_t>(i);
    if (upper_texts[i] != w.upper) {
      upper_texts[i] = w.upper;
      midi(mcu::lcd(DEVICE, c, false, w.upper));
    }
    if (lower_texts[i] != w.lower) {
      lower_texts[i] = w.lower;
      midi(mcu::lcd(DEVICE, c, true, w.lower));
    }
    if (rings[i] != w.ring) {
      rings[i] = w.ring;
      midi({w.ring.begin(), w.ring.end()});
    }
  }
  // 12. Colours.
  std::array<std::uint8_t, 8> cs{};
  for (std::size_t i = 0; i < 8; ++i) cs[i] = want[i].colour;
  if (cs != colours) {
    colours = cs;
    Bytes b{0xF0, 0x00, 0x00, 0x66, DEVICE, 0x72};
    b.insert(b.end(), cs.begin(), cs.end());
    b.push_back(0xF7);
    midi(std::move(b));
  }
}

void Surface::motors(Instant now) {
  for (std::size_t i = 0; i < 8; ++i) {
    auto& f = faders[i];
    const bool was_held = f.held();
    // A lambda, so that an early return skips only the rest of this fader's work and the held()
    // comparison below still runs.
    [&] {
      // A touch keeps the motor still until 3 s have passed since the last move or a nudge is on.
      if (f.touched) {
        if (now - f.move_at >= std::chrono::seconds(3))
          f.settle = true;
        else if (!f.settle && !f.nudged)
          return;
      } else {
        f.blocked = false;
      }
      if (f.hold_until && *f.hold_until > now) return;
      // After a jump of 800 or more the same position is written again 60 ms later. A newer target
      // waits for a later tick.
      if (f.nudge_release && *f.nudge_release <= now) {
        f.nudge_release.reset();
        if (f.known_pos) {
          spdlog::info("controller: fader {} moves to {}", i, *f.known_pos);
          write_motor(i, *f.known_pos);
        }
        return;
      }
      if (!f.nudged && now - f.target_at < milliseconds(150)) return;
      if (f.known_pos) {
        const int d = std::abs(static_cast<int>(*f.known_pos) - static_cast<int>(f.target));
        // known_pos stays as it was, so slow drift adds up: with a filter of 10, steps of 4 are
        // written at the third, when d is 12.
        if (d < filter) return;
        f.nudge_release = d >= 800 ? std::optional<Instant>(now + milliseconds(60)) : std::nullopt;
      }
      f.known_pos = f.target;
      f.last_write = now;
      spdlog::info("controller: fader {} moves to {}", i, f.target);
      write_motor(i, f.target);
    }();
    if (f.held() != was_held) dirty = true;
  }
}

void Surface::meters(Instant now) {
  for (std::size_t i = 0; i < 8; ++i) {
    auto& ms = meter_states[i];
    const float m = meter_db[i];
    const bool passed = !ms.sent_at || *ms.sent_at + milliseconds(100) <= now;
    const auto send = [&](std::uint8_t low) {
      midi({0xD0, static_cast<std::uint8_t>((i << 4) | low)});
      ms.sent_at = now;
    };
    // From 0 dB up 0xE is sent, at most every 100 ms, and goes on for 1 s after the last such
    // level.
    if (m >= 0) {
      ms.hold_until = now + milliseconds(1000);
      if (passed) send(0xE);
    } else if (ms.hold_until) {
      if (now < *ms.hold_until) {
        if (passed) send(0xE);
      } else {
        // 0xF ends the hold without waiting for the 100 ms. Clearing sent makes the next pass send
        // the level even if it equals the old one.
        send(0xF);
        ms.hold_until.reset();
        ms.sent = false;
      }
    } else {
      const std::uint8_t step = meter_step(m);
      // A new step goes out at once, an unchanged one again after 100 ms, and an unchanged 0 not
      // at all.
      if (ms.sent && ms.level == step && (step == 0 || !passed)) continue;
      send(step);
      ms.level = step;
      ms.sent = true;
    }
  }
}

}  // namespace ui::controller::xtouch_ext
