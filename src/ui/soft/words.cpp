/*
 * Supplies the wording of the soft controls: the catalogue of targets on offer, the two-line label
 * of a target, its one-line description and shortened names. The functions read the mixer state
 * they are given and change nothing. The selection is passed in separately and matters only for
 * targets on the selected strip. `offers` splits into console and strip catalogues, while
 * `describe` is built on `label`. A target whose strip or layer is gone still gets a text, so
 * labels can be made before a target is resolved, or without resolving it.
 */
#include "src/ui/soft/words.hpp"

#include <fmt/format.h>

#include "src/ui/connection/mirror.hpp"
#include "src/ui/soft/util.hpp"

#include "src/proto/records/chars.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/soft/resolve.hpp"

namespace ui::soft {

namespace {

using proto::Target;
using strip_dsp::params::Stage;
namespace t = proto::target;

// The order is part of the contract: `strip_offers` pairs entry i with the control strip's
// `stages[i]`, so EQ must stay at index 1 and Comp at index 2. Its loop also counts to five, the
// length of this list. Inserts and Fader are left out, so they aren't offered as stages.
constexpr Stage kStages[] = {Stage::Gate, Stage::Eq, Stage::Comp, Stage::DeEsser, Stage::Sat};

using serde::Overloaded;

// `n` counts from zero. An index past the end still gets a name: with two layers, index 2 reads
// "Layer 3", which keeps a binding to a removed layer readable.
std::string layer_label(const proto::MixerState& s, std::uint16_t n) {
  if (n < s.layers.size()) return proto::layer_name(s.layers[n], n);
  return "Layer " + std::to_string(n + 1);
}

// The strip a `Who` names with the given selection.
std::optional<proto::StripId> who_id(const proto::Who& who,
                                     std::optional<proto::StripId> selected) {
  // The selection is handed back unchecked and may be empty or name a strip that is gone, so
  // callers still have to look it up.
  if (const auto* s = std::get_if<proto::who::Strip>(&who)) return s->id;
  return selected;
}

// A strip named by the target reads as its name, or "?" once it is gone. A target on the selection
// is marked as such, "Sel · Vocal", so it can be told from one fixed to Vocal.
std::string who_line(const proto::MixerState& s, std::optional<proto::StripId> selected,
                     const proto::Who& who) {
  if (const auto* w = std::get_if<proto::who::Strip>(&who)) {
    const auto* strip = mirror::strip(s, w->id);
    return strip ? strip->name : "?";
  }
  // A selection whose strip is gone falls through to the plain "Selected", the same as no
  // selection.
  if (selected)
    if (const auto* strip = mirror::strip(s, *selected))
      return fmt::format("Sel \u00b7 {}", strip->name);
  return "Selected";
}

const char* screen_name(proto::Screen s) {
  switch (s) {
    case proto::Screen::Home:
      return "Home";
    case proto::Screen::Layout:
      return "Layout";
    case proto::Screen::Automix:
      return "Automix";
    case proto::Screen::Sessions:
      return "Sessions";
    case proto::Screen::Recorder:
      return "Record";
    case proto::Screen::Settings:
      return "Settings";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, which lets a
  // compiler warn when a new screen has no name here.
  return "";
}

const char* home_view_name(proto::HomeView v) {
  switch (v) {
    case proto::HomeView::Standard:
      return "Standard";
    case proto::HomeView::Faders:
      return "Long faders";
    case proto::HomeView::Outputs:
      return "Outputs";
    case proto::HomeView::Stock:
      return "Stock strip";
  }
  return "";
}

const char* rotary_name(proto::RotaryMode m) {
  switch (m) {
    case proto::RotaryMode::Pan:
      return "Pan";
    case proto::RotaryMode::Gain:
      return "Gain";
    case proto::RotaryMode::Send:
      return "Send";
    case proto::RotaryMode::Custom:
      return "Custom";
  }
  return "";
}

// This is the console's own slot. A strip goes by it only when its slot mode is Follow, so it
// doesn't by itself tell which input a given strip uses.
bool secondary(const proto::MixerState& s) {
  return s.input_slot == proto::InputSlot::Secondary;
}

// A paused take counts as playing too; whoever needs the difference tests `paused` as well.
bool playing(const proto::MixerState& s) {
  return s.playback.take.has_value();
}

// Splits UTF-8 text into code points, so that names are counted and cut by character and not in
// the middle of one. The pieces joined again give back the input, byte for byte.
std::vector<std::string> chars_of(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    // A piece is one byte plus the continuation bytes after it, those of the form 10xxxxxx. "é1"
    // is the bytes C3 A9 31 and gives "é" and "1". Starting at one guarantees progress even when
    // the text begins with a stray continuation byte.
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Knows plain ASCII vowels only. "é" takes two bytes and so counts as a consonant, which means
// `short_name` keeps it.
bool vowel(std::string_view c) {
  return c.size() == 1 && std::string_view("aeiouAEIOU").find(c[0]) != std::string_view::npos;
}

// The groups and their entries are fixed except for the layers, which depend on the state.
Catalogue console_offers(const proto::MixerState& s) {
  using proto::layer_to::Layer;
  using proto::layer_to::Next;
  using proto::layer_to::Prev;
  // Built ahead of the rest so that one entry per existing layer can be appended. The layer
  // targets offered here have `surfaces` set; `label` marks those without it as "Screen".
  Group layers{"Layers",
               {{t::Layer{Prev{}, true}, "\u25c2 Prev layer"},
                {t::Layer{Next{}, true}, "Next layer \u25b8"},
                {t::Link{}, "Link Surface"},
                {t::EndSpill{}, "End Spill"},
                {t::Tap{}, "Tap tempo"},
                {t::MuteAll{}, "Mute All Outputs"},
                {t::FaderFlip{}, "\u2212\u221e/0"},
                {t::AllFaders{}, "All Faders"},
                {t::SendsOnFader{}, "Sends on Fader"}}};
  // A layer target holds a 16-bit index. The second bound stops at 65535, the last index the cast
  // keeps; 65536 would wrap to 0 and offer the first layer again under another name.
  for (std::size_t i = 0; i < s.layers.size() && i <= 0xFFFF; ++i)
    layers.entries.push_back(
        {t::Layer{Layer{static_cast<std::uint16_t>(i)}, true}, proto::layer_name(s.layers[i], i)});
  using P = proto::Player;
  using C = proto::CueAction;
  using S = proto::Screen;
  using H = proto::HomeView;
  using R = proto::RotaryMode;
  return {
      {"Solo", {{t::ClearSolo{}, "Clear Solo"}}},
      {"Scenes",
       {{t::SceneGo{}, "GO"}, {t::ScenePrev{}, "\u25c2 Prev"}, {t::SceneNext{}, "Next \u25b8"}}},
      {"Input", {{t::ConsoleAB{}, "A / B switch"}}},
      std::move(layers),
      {"Recorder",
       {{t::Record{}, "\u25cf Record / Stop"},
        {t::Marker{}, "Marker"},
        {t::MarkerNamed{}, "Marker\u2026"},
        {t::Player{P::PlayPause}, "\u25b6 Play / Pause"},
        {t::Player{P::Stop}, "\u25a0 Stop playing"},
        {t::Player{P::Back}, "\u221210 s"},
        {t::Player{P::Forward}, "+10 s"},
        {t::Player{P::MarkerBack}, "\u25c2 Marker"},
        {t::Player{P::MarkerNext}, "Marker \u25b8"}}},
      {"Vantorell",
       {{t::Cue{C::Play}, "\u25b6 Play the selected cue"},
        {t::Cue{C::Stop}, "\u25a0 Stop the selected cue"},
        {t::Cue{C::StopAll}, "\u25a0 Stop All"},
        {t::Cue{C::Next}, "Next cue \u25b8"},
        {t::Cue{C::Prev}, "\u25c2 Previous cue"}}},
      {"Go to",
       {{t::Screen{S::Home}, "Home"},
        {t::Screen{S::Layout}, "Layout"},
        {t::Screen{S::Automix}, "Layout \u203a Automix"},
        {t::Screen{S::Sessions}, "Sessions"},
        {t::Screen{S::Recorder}, "Record"},
        {t::Screen{S::Settings}, "Settings"}}},
      {"Home view",
       {{t::HomeView{H::Standard}, "Standard"},
        {t::HomeView{H::Faders}, "Long faders"},
        {t::HomeView{H::Outputs}, "Outputs"},
        {t::HomeView{H::Stock}, "Stock strip"}}},
      {"Rotaries",
       {{t::RotaryMode{R::Pan}, "Pan"},
        {t::RotaryMode{R::Gain}, "Gain"},
        {t::RotaryMode{R::Send}, "Send"},
        {t::RotaryMode{R::Custom}, "Custom"}}},
  };
}

// Three cases are told apart: a known control strip, another known strip, and a strip that can't
// be looked at, which is the selection or an id that is gone. The last kind is offered what a
// channel gets plus Spill, since it may turn out to be either. Whether an offered target can act
// is decided when it is resolved.
Catalogue strip_offers(const proto::MixerState& s, const What& what) {
  proto::Who who = proto::who::Selected{};
  // Stays null for the selection, and for a named strip that no longer exists. The code below must
  // test it before use.
  const proto::Strip* strip = nullptr;
  if (const auto* w = std::get_if<what::Strip>(&what)) {
    who = proto::who::Strip{w->id};
    strip = mirror::strip(s, w->id);
  }
  // True only when the strip was found and has a group, so `control` also vouches for the two
  // dereferences further down.
  const bool control = strip && strip->group;
  Group level{"Level", {{t::Mute{who}, "Mute"}}};
  if (!control) level.entries.push_back({t::InputAB{who}, "Input A/B"});
  if (!control) level.entries.push_back({t::Solo{who}, "Solo"});
  // Needs the extra test for a missing strip: the selection may be a control strip, the kind Spill
  // is for.
  if (control || !strip) level.entries.push_back({t::Spill{who}, "Spill"});
  if (!control) level.entries.push_back({t::StripSend{who}, "Mix on faders"});
  Group stages{"Stages on", {}};
  // A control strip is offered only the stages it shares. Drums, with just `stages[2]` set, gets
  // Comp alone, while a channel gets all five. The `!control` test has to come first, because
  // `strip` may be null and a channel has no group.
  for (std::size_t i = 0; i < 5; ++i)
    if (!control || strip->group->stages[i])
      stages.entries.push_back({t::StageOn{who, kStages[i]}, stage_long(kStages[i])});
  Group slots{"Slots on", {}};
  for (std::uint8_t i = 0; i < 5; ++i) {
    // The same rule for slots: a control strip that shares only `slots[0]` gets the single entry
    // "Slot 1".
    if (control && !strip->group->slots[i]) continue;
    std::string text = "Slot " + std::to_string(i + 1);
    // The insert list can be shorter than five, so its size is checked before it is indexed. An
    // empty or absent slot is still offered, under its bare number.
    if (strip && i < strip->inserts.size() && strip->inserts[i])
      text += " \u00b7 " + strip->inserts[i]->label();
    slots.entries.push_back({t::SlotOn{who, i}, std::move(text)});
  }
  Group pages{"Go to Edit", {}};
  // Adds one page entry. Stage pages take the long stage name here, in place of the short one that
  // `page_name` gives and that button labels use.
  const auto page = [&](proto::Page p) {
    std::string text = page_name(p);
    if (const auto* st = std::get_if<proto::page::Stage>(&p)) text = stage_long(st->stage);
    pages.entries.push_back({t::Page{who, p}, std::move(text)});
  };
  // A control strip has one page on offer. Other strips, and the selection, get 14: the input,
  // five stages, five slots, then outputs, strip and Automix.
  if (control) {
    page(proto::page::Strip{});
  } else {
    page(proto::page::Input{});
    for (const auto st : kStages) page(proto::page::Stage{st});
    for (std::uint8_t i = 0; i < 5; ++i) page(proto::page::Slot{i});
    page(proto::page::Outputs{});
    page(proto::page::Strip{});
    page(proto::page::Automix{});
  }
  // The four groups are returned even when one has no entries. A control strip that shares no
  // slots has an empty "Slots on", so whoever shows the catalogue must cope with that.
  return {std::move(level), std::move(stages), std::move(slots), std::move(pages)};
}

}  // namespace

std::string debug_text(const What& w) {
  if (std::holds_alternative<what::Console>(w)) return "Console";
  if (std::holds_alternative<what::Selected>(w)) return "Selected";
  // `std::get` throws for an alternative other than the strip, so a new kind of `What` needs its
  // own branch above.
  return fmt::format("Strip({})", std::get<what::Strip>(w).id.value);
}

// Lists the targets that can be held and released. A target type without a line here lands in the
// generic lambda and can't be held, so a new on/off target has to be added by hand. Record isn't
// holdable even though its label flips between two states.
bool holdable(const proto::Target& target) {
  return std::visit(
      Overloaded{[](const t::Mute&) { return true; }, [](const t::Solo&) { return true; },
                 [](const t::StageOn&) { return true; }, [](const t::SlotOn&) { return true; },
                 [](const t::Spill&) { return true; }, [](const t::ConsoleAB&) { return true; },
                 [](const t::Link&) { return true; }, [](const t::MuteAll&) { return true; },
                 [](const t::InputAB&) { return true; }, [](const t::FaderFlip&) { return true; },
                 [](const t::AllFaders&) { return true; },
                 [](const t::SendsOnFader&) { return true; },
                 [](const t::StripSend&) { return true; }, [](const auto&) { return false; }},
      static_cast<const Target::variant&>(target));
}

// Unlike the catalogue's stage list, this covers Inserts and Fader too, because a bound StageOn
// target may carry them. The parameter names for Mix and Gain are built from it as well.
std::string stage_short(Stage s) {
  switch (s) {
    case Stage::Gate:
      return "Gate";
    case Stage::Eq:
      return "EQ";
    case Stage::Comp:
      return "Comp";
    case Stage::DeEsser:
      return "De-ess";
    case Stage::Sat:
      return "Sat";
    case Stage::Inserts:
      return "Inserts";
    case Stage::Fader:
      return "Fader";
  }
  return "";
}

std::string stage_long(Stage s) {
  return proto::stage_name(s);
}

// The selection and a named strip share one function, which tells them apart itself.
Catalogue offers(const proto::MixerState& state, const What& what) {
  if (std::holds_alternative<what::Console>(what)) return console_offers(state);
  return strip_offers(state, what);
}

// There is no generic lambda, so a new page type fails to compile until it has a name. Slots count
// from zero inside: slot 2 reads "Slot 3".
std::string page_name(const proto::Page& page) {
  return std::visit(
      Overloaded{[](const proto::page::Input&) { return std::string("Input"); },
                 [](const proto::page::Stage& s) { return stage_short(s.stage); },
                 [](const proto::page::Slot& s) { return "Slot " + std::to_string(s.slot + 1); },
                 [](const proto::page::Outputs&) { return std::string("Outputs"); },
                 [](const proto::page::Strip&) { return std::string("Strip"); },
                 [](const proto::page::Automix&) { return std::string("Automix"); }},
      static_cast<const proto::Page::variant&>(page));
}

// Mix and Gain carry their stage, so one lambda serves several parameters, as in "Comp Mix". EQ
// bands count from zero inside, so band 0 reads "B1 Freq". As with pages, a new parameter type
// must be named here before the code compiles.
std::string param_name(const proto::Param& param) {
  namespace p = proto::param;
  return std::visit(
      Overloaded{[](const p::Mix& m) { return fmt::format("{} Mix", stage_short(m.stage)); },
                 [](const p::Gain& m) { return fmt::format("{} Gain", stage_short(m.stage)); },
                 [](const p::GateThreshold&) { return std::string("Gate Thresh"); },
                 [](const p::GateRange&) { return std::string("Gate Range"); },
                 [](const p::GateRatio&) { return std::string("Gate Ratio"); },
                 [](const p::GateHysteresis&) { return std::string("Gate Hyst"); },
                 [](const p::GateAttack&) { return std::string("Gate Attack"); },
                 [](const p::GateHold&) { return std::string("Gate Hold"); },
                 [](const p::GateRelease&) { return std::string("Gate Release"); },
                 [](const p::CompThreshold&) { return std::string("Comp Thresh"); },
                 [](const p::CompRatio&) { return std::string("Comp Ratio"); },
                 [](const p::CompKnee&) { return std::string("Comp Knee"); },
                 [](const p::CompAttack&) { return std::string("Comp Attack"); },
                 [](const p::CompRelease&) { return std::string("Comp Release"); },
                 [](const p::CompLink&) { return std::string("Comp Link"); },
                 [](const p::DeessAmount&) { return std::string("De-ess Amount"); },
                 [](const p::DeessHz&) { return std::string("De-ess Freq"); },
                 [](const p::SatAmount&) { return std::string("Sat Amount"); },
                 [](const p::BandHz& b) { return fmt::format("B{} Freq", b.band + 1); },
                 [](const p::BandGain& b) { return fmt::format("B{} Gain", b.band + 1); },
                 [](const p::BandQ& b) { return fmt::format("B{} Q", b.band + 1); },
                 [](const p::LowCutHz&) { return std::string("Low Cut"); },
                 [](const p::HighCutHz&) { return std::string("High Cut"); }},
      static_cast<const proto::Param::variant&>(param));
}

// The top line says what the control does, and the bottom line whose it is or a detail; the bottom
// may be empty. `go` is used only as the bottom line of the scene GO button. Labels that depend on
// state, such as the input, tempo, recorder and player ones, are right only for the state passed
// in, so they must be made anew when it changes.
Label label(const proto::MixerState& s, std::optional<proto::StripId> selected,
            const proto::Target& target, const std::string& go) {
  const auto who = [&](const proto::Who& w) { return who_line(s, selected, w); };
  using P = proto::Player;
  return std::visit(
      Overloaded{
          [&](const t::Mute& x) {
            return Label{"Mute", who(x.who)};
          },
          [&](const t::Solo& x) {
            return Label{"Solo", who(x.who)};
          },
          [&](const t::StageOn& x) {
            return Label{stage_short(x.stage), who(x.who)};
          },
          [&](const t::SlotOn& x) {
            return Label{"Slot " + std::to_string(x.slot + 1), who(x.who)};
          },
          [&](const t::Spill& x) {
            return Label{"Spill", who(x.who)};
          },
          [&](const t::ConsoleAB&) {
            // Shows the input the console is on now, not the one a press would switch to.
            return Label{"Input", secondary(s) ? "Secondary" : "Primary"};
          },
          [&](const t::ClearSolo&) {
            return Label{"Clear", "Solo"};
          },
          [&](const t::SceneGo&) {
            return Label{"GO", go};
          },
          [&](const t::ScenePrev&) {
            return Label{"\u25c2 Prev", "Scene"};
          },
          [&](const t::SceneNext&) {
            return Label{"Next \u25b8", "Scene"};
          },
          [&](const t::Screen& x) {
            return Label{fmt::format("\u2192 {}", screen_name(x.screen)), ""};
          },
          [&](const t::HomeView& x) {
            return Label{"\u2192 Home", home_view_name(x.view)};
          },
          [&](const t::RotaryMode& x) {
            return Label{rotary_name(x.mode), "Rotaries"};
          },
          [&](const t::Page& x) {
            return Label{"\u2192 " + page_name(x.page), who(x.who)};
          },
          [&](const t::Layer& x) {
            std::string top;
            if (const auto* l = std::get_if<proto::layer_to::Layer>(&x.to))
              top = layer_label(s, l->index);
            else if (std::holds_alternative<proto::layer_to::Next>(x.to))
              top = "Layer \u25b8";
            else
              top = "\u25c2 Layer";
            // A layer target that leaves the surfaces alone is marked "Screen", which sets it
            // apart from one that moves both.
            return Label{std::move(top), x.surfaces ? "" : "Screen"};
          },
          [&](const t::Link&) {
            return Label{"Link", "Surface"};
          },
          [&](const t::EndSpill&) {
            return Label{"End", "Spill"};
          },
          [&](const t::Tap&) {
            // Rounded to a whole number for display only: a tempo of 119.6 reads "120".
            return Label{"TAP", fmt::format("{:.0f}", s.tempo_bpm)};
          },
          [&](const t::MuteAll&) {
            return Label{"Mute All", "Outputs"};
          },
          [&](const t::InputAB& x) {
            // Stays "A/B" when there is no strip to ask, either because nothing is selected or
            // because the strip is gone.
            std::string top = "A/B";
            if (const auto id = who_id(x.who, selected))
              if (const auto* strip = mirror::strip(s, *id)) {
                // A strip fixed to its secondary input is in B whatever the console does. A Follow
                // strip is in B only while the console is on its secondary input. In other cases
                // it reads "In A".
                const bool b = strip->slot_mode == proto::SlotMode::Secondary ||
                               (strip->slot_mode == proto::SlotMode::Follow && secondary(s));
                top = b ? "In B" : "In A";
              }
            return Label{std::move(top), who(x.who)};
          },
          [&](const t::FaderFlip&) {
            return Label{"\u2212\u221e/0", "Hold"};
          },
          [&](const t::AllFaders&) {
            return Label{"All", "Faders"};
          },
          [&](const t::Fader& x) {
            return Label{"Fader", who(x.who)};
          },
          [&](const t::Pan& x) {
            return Label{"Pan", who(x.who)};
          },
          [&](const t::Send& x) {
            // The destination may have been removed while the binding stayed, in which case it
            // reads "→ ?".
            const auto* to = mirror::strip(s, x.to);
            return Label{"\u2192 " + (to ? to->name : std::string("?")), who(x.who)};
          },
          [&](const t::Stock& x) {
            return Label{param_name(x.param), who(x.who)};
          },
          [&](const t::Plugin& x) {
            // The fallback, used while the parameter's title isn't in the state: slot index 2
            // gives "Slot 3 param".
            std::string top = fmt::format("Slot {} param", x.slot + 1);
            // The title is looked up by strip, slot and parameter id together, since the same id
            // can occur in other slots. A target on the selection needs a selection to find it;
            // without one the fallback stays.
            if (const auto id = who_id(x.who, selected))
              for (const auto& list : s.params)
                if (list.strip == *id && list.slot == x.slot)
                  for (const auto& p : list.params)
                    if (p.id == x.id) return Label{p.title, who(x.who)};
            return Label{std::move(top), who(x.who)};
          },
          [&](const t::SendsOnFader&) {
            return Label{"Sends on Fader", ""};
          },
          [&](const t::Record&) {
            // Names what a press will do: "Stop" while recording, "Record" otherwise.
            const bool rec = std::holds_alternative<proto::recorder::Recording>(s.recorder);
            return Label{rec ? "\u25a0 Stop" : "\u25cf Record", ""};
          },
          [&](const t::Marker&) {
            return Label{"Marker", ""};
          },
          [&](const t::MarkerNamed&) {
            return Label{"Marker\u2026", ""};
          },
          [&](const t::Player& x) {
            switch (x.action) {
              case P::PlayPause:
                // Pause is shown only for a take that is running. With a paused take, or none at
                // all, the button reads Play.
                return Label{
                    playing(s) && !s.playback.paused ? "\u275a\u275a Pause" : "\u25b6 Play",
                    "Player"};
              case P::Stop:
                return Label{"\u25a0 Stop", "Player"};
              case P::Back:
                return Label{"\u221210 s", "Player"};
              case P::Forward:
                return Label{"+10 s", "Player"};
              case P::MarkerBack:
                return Label{"\u25c2 Marker", "Player"};
              case P::MarkerNext:
                return Label{"Marker \u25b8", "Player"};
            }
            // Only an action outside the enumerators gets here. The lambda must return a label on
            // each path, so it gives an empty one.
            return Label{};
          },
          [&](const t::Cue& x) {
            switch (x.action) {
              case proto::CueAction::Play: {
                // The Play button takes the name of the cue it would start. Without a cue state or
                // a selected cue it reads "Play", and a blank name gives way to the number, as in
                // "Cue 4".
                const auto cue = cue_state(s);
                if (!cue || !cue->selected) return Label{"Play", ""};
                const auto name = proto::trim_white(cue->name);
                if (!name.empty()) return Label{std::string(name), ""};
                return Label{fmt::format("Cue {}", cue->number), ""};
              }
              case proto::CueAction::Stop:
                return Label{"Stop", ""};
              case proto::CueAction::StopAll:
                return Label{"Stop All", ""};
              case proto::CueAction::Next:
                return Label{"Next", "Cue"};
              case proto::CueAction::Prev:
                return Label{"Prev", "Cue"};
            }
            return Label{};
          },
          [&](const t::StripSend& x) {
            return Label{"Mix", who(x.who)};
          },
      },
      static_cast<const Target::variant&>(target));
}

// These two get fixed texts because their labels don't describe them well in one line: the input
// label shows just the current side, and GO depends on the scene text passed in.
std::string describe(const proto::MixerState& state, const proto::Target& target) {
  if (std::holds_alternative<t::ConsoleAB>(target)) return "Input: Primary / Secondary";
  if (std::holds_alternative<t::SceneGo>(target)) return "GO: the next scene";
  // No selection is passed, so a target on the selected strip reads "Selected" whatever is
  // selected now. A description thus doesn't change as the user moves between strips.
  const auto l = label(state, std::nullopt, target, "the next scene");
  // Avoids a dangling separator: Marker has no bottom line and reads "Marker", while a mute of
  // Kick reads "Mute · Kick".
  if (l.bottom.empty()) return l.top;
  return fmt::format("{} \u00b7 {}", l.top, l.bottom);
}

// Shortens a name to at most `m` characters and favours its trailing number, which tells similar
// names apart. "Guitar Left 12" with `m` 6 loses its blanks and vowels to become "GtrLft", is cut
// to "GtrL" to leave room for two digits, and ends as "GtrL12".
std::string short_name(std::string_view text, std::size_t m) {
  const auto chars = chars_of(proto::trim_white(text));
  const auto join = [](auto b, auto e) {
    std::string out;
    for (; b != e; ++b) out += *b;
    return out;
  };
  // A name that fits is returned trimmed but otherwise unchanged, with its vowels and inner
  // blanks.
  if (chars.size() <= m) return join(chars.begin(), chars.end());
  auto word_end = chars.end();
  // Walks back over the digits at the very end. "Mic 2B" ends in a letter, so it has no number to
  // keep. A name made of digits alone leaves the word part empty.
  while (word_end != chars.begin() && (word_end - 1)->size() == 1 && (*(word_end - 1))[0] >= '0' &&
         (*(word_end - 1))[0] <= '9')
    --word_end;
  // Copied before the blanks in front of the number are dropped by the next loop; taken later, the
  // copy would include those blanks.
  const std::vector<std::string> number(word_end, chars.end());
  while (word_end != chars.begin() && proto::text::blank(*(word_end - 1))) --word_end;
  std::vector<std::string> kept;
  for (auto it = chars.begin(); it != word_end; ++it) {
    // The first character is kept even when it is a vowel, so "Organ" becomes "Orgn" and not
    // "rgn".
    if (it != chars.begin() && (proto::text::blank(*it) || vowel(*it))) continue;
    kept.push_back(*it);
  }
  // The comparison guards an unsigned subtraction: with three digits and `m` 2 it would wrap to a
  // huge room instead of 0.
  const std::size_t room = number.size() >= m ? 0 : m - number.size();
  if (kept.size() > room) kept.resize(room);
  kept.insert(kept.end(), number.begin(), number.end());
  // Takes effect only when the digits alone are more than `m`: "123" with `m` 2 ends as "12".
  // Otherwise the word was already cut to fit.
  if (kept.size() > m) kept.resize(m);
  return join(kept.begin(), kept.end());
}

}  // namespace ui::soft
