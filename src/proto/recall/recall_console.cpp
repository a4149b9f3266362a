// The console-wide parts of a scene recall, each one command judged against the working
// copy; a refused one becomes a notice and the recall goes on.

#include <algorithm>
#include <array>

#include "src/proto/recall/recall_steps.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/routing/layer.hpp"

namespace proto::recall_steps {

namespace {

// A layer's slot list may be shorter than `kLayerSlots`; a position past its end reads as an empty
// slot, so a short list and a padded one compare equal.
std::optional<StripId> slot_strip(const Layer& layer, std::size_t j) {
  return j < layer.slots.size() ? layer.slots[j] : std::nullopt;
}

// Layers pair by position, not by name. After the locked slots, names and slots are compared with
// the working copy and a command is asked only where they differ.
void layers(Load& load, const MixerState& scene, const Matches& matches) {
  load.keep(load.ask(cmd::SetLockedSlots{scene.locked_slots}), "the locked slots");
  for (std::size_t i = 0; i < scene.layers.size(); ++i) {
    const Layer& want = scene.layers[i];
    // With two layers in the working copy, the scene's third (i = 2) gets only a notice, as "Layer
    // 3" if its name is blank.
    if (i >= load.state.layers.size()) {
      const std::string name =
          text::blank(want.name) ? "Layer " + std::to_string(i + 1) : want.name;
      load.notices.push_back(name + ": not in this session");
      continue;
    }
    const auto layer = static_cast<std::uint16_t>(i);
    if (want.name != load.state.layers[i].name)
      load.keep(load.ask(cmd::RenameLayer{layer, want.name}), "a layer's name");
    for (std::size_t j = 0; j < kLayerSlots; ++j) {
      const auto scene_strip = slot_strip(want, j);
      // A scene strip without a match gives an empty value, just like a slot the scene leaves
      // empty, so the command below then asks for the console's slot to be emptied, without a
      // notice.
      const auto wanted = scene_strip ? mapped(matches, *scene_strip) : std::nullopt;
      if (i >= load.state.layers.size()) break;  // an injected check may drop layers
      const auto present = slot_strip(load.state.layers[i], j);
      if (wanted != present)
        load.keep(load.ask(cmd::SetSlot{layer, static_cast<std::uint8_t>(j), wanted}),
                  "a layer slot");
    }
  }
}

std::optional<Control> control_at(const MixerState& state, const Place& place) {
  const auto it = std::find_if(state.controls.begin(), state.controls.end(),
                               [&](const Control& c) { return c.place == place; });
  return it == state.controls.end() ? std::nullopt : std::optional<Control>(*it);
}

Place place_of(std::size_t kind, std::uint8_t n) {
  switch (kind) {
    case 0:
      return place::Rotary{n};
    case 1:
      return place::Push{n};
    case 2:
      return place::Soft{n};
    default:
      return place::Rec{n};
  }
}

// Places the scene leaves empty are visited too: there `want` is empty, and a control the console
// has is asked to go. A control whose target does not map is different: `continue` leaves the
// console's own in place. Notices come by number first, then by kind, so Push 0 is before Soft 2.
void controls(Load& load, const MixerState& scene, const Matches& matches) {
  for (std::uint8_t n = 0; n < kPlacesPerKind; ++n) {
    for (std::size_t kind = 0; kind < 4; ++kind) {
      const Place place = place_of(kind, n);
      std::optional<Control> want = control_at(scene, place);
      if (want) {
        StripId lost;
        auto target = mapped_target(want->target, matches, &lost);
        if (!target) {
          load.notices.push_back("a soft control of " + name_in(scene, lost) +
                                 ": not in this session");
          continue;
        }
        want->target = std::move(*target);
      }
      if (want != control_at(load.state, place))
        load.keep(load.ask(cmd::SetControl{place, want}), "a soft control");
    }
  }
}

}  // namespace

std::string name_in(const MixerState& state, StripId id) {
  const Strip* s = find_strip(state.strips, id);
  return s ? s->name : std::string("a strip");
}

// The strip the target belongs to is mapped before the one a send feeds, so when neither has a
// match `unmapped` holds the first.
std::optional<Target> mapped_target(const Target& target, const Matches& matches,
                                    StripId* unmapped) {
  const auto lost = [&](StripId id) -> std::optional<Target> {
    if (unmapped) *unmapped = id;
    return std::nullopt;
  };
  Target out = target;
  if (const auto strip = target.strip()) {
    const auto to = mapped(matches, *strip);
    if (!to) return lost(*strip);
    out = out.with_who(*to);
  }
  // A send names the strip it sends to as well.
  if (auto* send = std::get_if<target::Send>(&out)) {
    const auto to = mapped(matches, send->to);
    if (!to) return lost(send->to);
    send->to = *to;
  }
  return out;
}

// `matches` must include the strips the recall added; otherwise layer slots meant for them would
// be emptied and their soft controls left out with a notice.
void console_parts(Load& load, const MixerState& scene, const ConsoleParts& parts,
                   const Matches& matches) {
  if (parts.pan_law) load.keep(load.ask(cmd::SetPanLaw{scene.pan_law}), "the pan law");
  if (parts.air) {
    load.keep(load.ask(cmd::SetAirTemp{scene.air_temp}), "the air temperature");
    load.keep(load.ask(cmd::SetHumidity{scene.humidity}), "the humidity");
  }
  if (parts.input_slot)
    load.keep(load.ask(cmd::SetInputSlot{scene.input_slot}), "the input switch");
  if (parts.tempo) load.keep(load.ask(cmd::SetTempo{scene.tempo_bpm}), "the tempo");
  if (parts.limiters) {
    load.keep(load.ask(cmd::SetLimiter{0, scene.limiter}), "Main's limiter");
    // Groups pair by position up to the shorter list; extra ones in the scene are passed over
    // without a notice.
    for (std::size_t i = 0; i < scene.groups.size() && i < load.state.groups.size(); ++i) {
      // Limiter numbers are one byte: groups past 254 cannot be addressed.
      if (i + 1 > UINT8_MAX) break;
      // Limiter 0 is Main, so the group at index 0 is limiter 1 and the one at index 254 is
      // limiter 255.
      load.keep(
          load.ask(cmd::SetLimiter{static_cast<std::uint8_t>(i + 1), scene.groups[i].limiter}),
          scene.groups[i].name + "'s limiter");
    }
  }
  if (parts.layers) layers(load, scene, matches);
  if (parts.aliases) {
    load.keep(load.ask(cmd::SetAliases{scene.aliases}), "the device aliases");
    load.keep(load.ask(cmd::SetPreampLinks{scene.preamp_links}), "the consoles behind the aliases");
  }
  if (parts.controls) controls(load, scene, matches);
}

}  // namespace proto::recall_steps
