/*
 * Decides whether a bound target can act, which strip it acts on, and whether it should show as
 * lit or as already on screen. `resolve` first settles the targets that depend on no strip, then
 * finds the strip named or selected and hands over to `check_strip`. For stages, slots and stock
 * parameters of a control strip, that goes back through `resolve` with the first member in its
 * place. `is_on` and `here` do no such lookup and expect a target that already names its strip.
 * They read the mixer state and a `Ui` snapshot, and nothing here changes either one.
 */
#include "src/ui/soft/resolve.hpp"

#include <fmt/format.h>

#include "src/ui/connection/mirror.hpp"
#include "src/ui/soft/util.hpp"

#include "src/proto/check/check.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/soft/words.hpp"

namespace ui::soft {

namespace {

using proto::Target;
using strip_dsp::params::Stage;
namespace t = proto::target;
using S = settings::Settings;

using serde::Overloaded;

// Both `Resolved` and the result of `cue_link` carry a string as their error, so this one wrapper
// converts to either.
tl::unexpected<std::string> refuse(std::string text) {
  return tl::unexpected(std::move(text));
}

// A stage numbered 5 or higher counts as not shared, and the test runs first so that it is never
// used as an index.
bool shares(const proto::Group& g, Stage stage) {
  const auto i = static_cast<std::size_t>(stage);
  return i < 5 && g.stages[i];
}

// The strip-bound checks; `strip` exists and `target` names it.
Resolved check_strip(const proto::MixerState& s, const proto::Strip& strip, const Target& target);

// Swaps the control strip for its first member and runs the whole check again on that one. No
// selection is passed because the target now names its strip. If strip 6 shares its compressor and
// its first member is strip 2, the answer is strip 2's compressor, or the reason why strip 2 can't
// do it.
Resolved forward(const proto::MixerState& s, const proto::Strip& strip, const Target& target) {
  const auto members = proto::members_of(s, strip.id);
  if (members.empty()) return refuse(fmt::format("{} has no members", strip.name));
  return resolve(s, std::nullopt, target.with_who(members.front()));
}

// The order matters: the range is tested before the slot is read, and the slot must be filled
// before its plug-in is asked for. An insert of another kind than VST3 counts as no plug-in.
bool plugin_in(const proto::Strip& strip, std::uint8_t slot) {
  return slot < strip.inserts.size() && strip.inserts[slot] && strip.inserts[slot]->vst3();
}

Resolved check_strip(const proto::MixerState& s, const proto::Strip& strip, const Target& target) {
  const auto& name = strip.name;
  const bool send = strip.send_of.has_value();
  const auto* group = strip.group ? &*strip.group : nullptr;
  // From here on a target bound to the selected strip names a fixed one, so a later change of
  // selection can't move it.
  const Target concrete = target.with_who(strip.id);
  return std::visit(
      Overloaded{
          [&](const t::Mute&) -> Resolved {
            if (send) return refuse("A send strip has no Mute");
            // A control strip has a mute of its own only while its group takes part in mutes, so
            // this is refused rather than forwarded to a member.
            if (group && !group->mute) return refuse(fmt::format("{}'s Mute Group is off", name));
            return concrete;
          },
          [&](const t::Solo&) -> Resolved {
            // Whether a solo is allowed is left to the engine's own rule: a trial command is
            // worked out, only its refusal is used, and the delta is dropped. The trial always
            // switches the solo on, even when the strip is soloed already.
            const auto out = proto::delta_for(s, proto::cmd::Solo{strip.id, true});
            if (out.refused()) return refuse(out.refusal());
            return concrete;
          },
          [&](const t::StageOn& x) -> Resolved {
            // An ordinary strip has its own stages and needs no further check; a control strip can
            // only pass on one it shares.
            if (!group) return concrete;
            if (!shares(*group, x.stage))
              return refuse(fmt::format("{} doesn't share its {}", name, stage_long(x.stage)));
            return forward(s, strip, concrete);
          },
          [&](const t::SlotOn& x) -> Resolved {
            if (group) {
              // The range test guards the index on its right. Slots count from zero and are shown
              // from one, so slot 2 reads as "slot 3" in the message. Whether the member has a
              // plug-in there is found out by the forwarded check.
              if (x.slot >= 5 || !group->slots[x.slot])
                return refuse(fmt::format("{} doesn't share its slot {}", name, x.slot + 1));
              return forward(s, strip, concrete);
            }
            if (!plugin_in(strip, x.slot))
              return refuse(fmt::format("No plugin in slot {} of {}", x.slot + 1, name));
            return concrete;
          },
          [&](const t::Spill&) -> Resolved {
            if (!group) return refuse(fmt::format("{} isn't a control strip", name));
            return concrete;
          },
          [&](const t::Page&) -> Resolved { return concrete; },
          [&](const t::InputAB&) -> Resolved {
            if (send || group) return refuse(fmt::format("{} has no input", name));
            // Works out the input the strip would change to, the opposite of the one in use. A
            // strip that follows the console while the console is on Primary would go to
            // Secondary; a strip set to Secondary itself would go to Primary.
            bool to_secondary = strip.slot_mode == proto::SlotMode::Primary;
            if (strip.slot_mode == proto::SlotMode::Follow)
              to_secondary = s.input_slot == proto::InputSlot::Primary;
            const auto want =
                to_secondary ? proto::InputSlot::Secondary : proto::InputSlot::Primary;
            // The change is allowed only if something is connected to this strip on the wanted
            // input; otherwise the refusal names the input that is missing.
            for (const auto& c : s.connections)
              if (const auto* d = std::get_if<proto::dest::Strip>(&c.to);
                  d && d->id == strip.id && c.slot == want)
                return concrete;
            return refuse(
                fmt::format("{} has no {} input", name, to_secondary ? "secondary" : "primary"));
          },
          [&](const t::Fader&) -> Resolved {
            if (send) return refuse("A send strip has no fader");
            // The fader of a control strip acts for itself when the group includes it, so the
            // target stays on this strip and is not forwarded.
            if (group && !group->fader) return refuse(fmt::format("{}'s VCA is off", name));
            return concrete;
          },
          [&](const t::Pan&) -> Resolved {
            if (send || group) return refuse(fmt::format("{} has no pan", name));
            return concrete;
          },
          [&](const t::Send& x) -> Resolved {
            const auto* to = mirror::strip(s, x.to);
            // The destination may be gone while the binding still names it, and the message then
            // says "it".
            const std::string to_name = to ? to->name : "it";
            const auto route = send_conn(s, strip.id, x.to);
            if (!route) return refuse(fmt::format("{} doesn't send to {}", name, to_name));
            // This can't throw, since `send_conn` returns only routes that start at a strip.
            const auto& from = std::get<proto::source::Strip>(route->from);
            if (std::holds_alternative<proto::send::Group>(from.send))
              return refuse(
                  fmt::format("{}'s output to {} is Group: it has no level", name, to_name));
            return concrete;
          },
          [&](const t::Stock& x) -> Resolved {
            if (!group) return concrete;
            if (!shares(*group, x.param.stage()))
              return refuse(
                  fmt::format("{} doesn't share its {}", name, stage_long(x.param.stage())));
            return forward(s, strip, concrete);
          },
          [&](const t::Plugin& x) -> Resolved {
            // Must come before the key is read below, because it proves the slot is in range and
            // filled.
            if (!plugin_in(strip, x.slot))
              return refuse(fmt::format("No plugin in slot {} of {}", x.slot + 1, name));
            // The binding remembers which plug-in it was made for. If another now sits in the
            // slot, the parameter id could mean something else, so it is refused; a slot that
            // yields no key never matches.
            if (proto::plugin_key(strip.inserts[x.slot]) != std::optional<std::uint64_t>(x.plugin))
              return refuse(
                  fmt::format("Another plugin is in slot {} of {} now", x.slot + 1, name));
            return concrete;
          },
          [&](const t::StripSend&) -> Resolved {
            if (strip.edits || group) return refuse(fmt::format("{} is a control strip", name));
            return concrete;
          },
          [&](const auto&) -> Resolved { return concrete; },
      },
      static_cast<const Target::variant&>(target));
}

std::optional<proto::Who> who_of(const Target& target) {
  // Asks at compile time whether the target type has a `who`, so a new strip-bound target is
  // picked up without a change here.
  return std::visit(
      [](const auto& x) -> std::optional<proto::Who> {
        if constexpr (requires { x.who; })
          return x.who;
        else
          return std::nullopt;
      },
      static_cast<const Target::variant&>(target));
}

// Null when the link has no status entry, so callers test the pointer before reading it.
const proto::LinkStatus* status_of(const proto::MixerState& s, std::uint32_t id) {
  for (const auto& st : s.link_status)
    if (st.id == id) return &st;
  return nullptr;
}

bool recording(const proto::MixerState& s) {
  return std::holds_alternative<proto::recorder::Recording>(s.recorder);
}

}  // namespace

// The values are matched to the fields of `Ui` by position. Neighbours such as the two strip ids
// at the front, or the three switches after them, share a type, so swapping them would still
// compile. A new field needs its place here and in `ui_peek`.
Ui ui_get(const settings::SettingsStore& st, const app::console::Modes& modes,
          const Controls& controls) {
  return Ui{modes.spill.get(),
            modes.strip_send.get(),
            modes.all_faders.get(),
            modes.linked.get(),
            controls.flip.get(),
            st.field<&S::view>().get(),
            st.field<&S::layout_tab>().get(),
            st.field<&S::section>().get(),
            st.field<&S::selected_strip>().get(),
            st.field<&S::home_view>().get(),
            st.field<&S::rotary_mode>().get(),
            st.field<&S::layer>().get(),
            st.field<&S::sends_on_fader>().get()};
}

// Keeps the same order as `ui_get`, but reads each value with `peek`, so a handler does not become
// a subscriber.
Ui ui_peek(const settings::SettingsStore& st, const app::console::Modes& modes,
           const Controls& controls) {
  return Ui{modes.spill.peek(),
            modes.strip_send.peek(),
            modes.all_faders.peek(),
            modes.linked.peek(),
            controls.flip.peek(),
            st.field<&S::view>().peek(),
            st.field<&S::layout_tab>().peek(),
            st.field<&S::section>().peek(),
            st.field<&S::selected_strip>().peek(),
            st.field<&S::home_view>().peek(),
            st.field<&S::rotary_mode>().peek(),
            st.field<&S::layer>().peek(),
            st.field<&S::sends_on_fader>().peek()};
}

Resolved resolve(const proto::MixerState& s, std::optional<proto::StripId> selected,
                 const proto::Target& target) {
  // With four layers the last valid index is 3, and a binding to index 4 is refused as "Layer 5 is
  // gone".
  if (const auto* l = std::get_if<t::Layer>(&target))
    if (const auto* to = std::get_if<proto::layer_to::Layer>(&l->to);
        to && to->index >= s.layers.size())
      return refuse(fmt::format("Layer {} is gone", to->index + 1));
  // A selection that points to a strip no longer in the state counts as no selection.
  if (std::holds_alternative<t::SendsOnFader>(target) &&
      (!selected || !mirror::strip(s, *selected)))
    return refuse("No strip is selected");
  if (std::holds_alternative<t::Marker>(target) || std::holds_alternative<t::MarkerNamed>(target)) {
    if (!recording(s)) return refuse("Nothing is recording");
    return target;
  }
  if (const auto* p = std::get_if<t::Player>(&target)) {
    // Play/pause is let through without a take; the other player actions need one loaded.
    if (p->action != proto::Player::PlayPause && !s.playback.take)
      return refuse("Nothing is playing");
    return target;
  }
  if (const auto* c = std::get_if<t::Cue>(&target)) {
    // Only the refusal matters here; the link found is dropped and the target goes back unchanged.
    const auto link = cue_link(s, c->action);
    if (!link) return refuse(link.error());
    return target;
  }
  const auto who = who_of(target);
  if (!who) return target;
  std::optional<proto::StripId> id;
  // A strip named by the target wins over the selection, which is used only when the target names
  // none.
  if (const auto* w = std::get_if<proto::who::Strip>(&*who))
    id = w->id;
  else if (selected)
    id = selected;
  else
    return refuse("No strip is selected");
  const auto* strip = mirror::strip(s, *id);
  if (!strip) return refuse("Its strip is gone");
  return check_strip(s, *strip, target);
}

// The first match in connection order wins, and it is returned as a copy. If strip 8 is a send
// strip of strip 2 and is routed to strip 5, asking for 2 into 5 finds the route that starts at 8.
std::optional<proto::Connection> send_conn(const proto::MixerState& s, proto::StripId strip,
                                           proto::StripId to) {
  for (const auto& c : s.connections) {
    const auto* d = std::get_if<proto::dest::Strip>(&c.to);
    const auto* f = std::get_if<proto::source::Strip>(&c.from);
    if (!d || !f || d->id != to) continue;
    if (f->id == strip) return c;
    if (const auto* from = mirror::strip(s, f->id); from && from->send_of == std::optional(strip))
      return c;
  }
  return std::nullopt;
}

tl::expected<std::uint32_t, std::string> cue_link(const proto::MixerState& s,
                                                  proto::CueAction action) {
  if (s.links.empty()) return refuse("No Tessarine device: add one in Settings \u203a Devices");
  const proto::LinkStatus* pick = nullptr;
  // The first pass wants a link that has a peer and also grants control. The order of the
  // configured links decides, not the order of their status entries.
  for (const auto& l : s.links)
    if (const auto* st = status_of(s, l.id); st && !st->peer.empty() && st->control) {
      pick = st;
      break;
    }
  // With no such link, any connected one will do, so that the refusal below can give its precise
  // reason instead of saying that nothing is connected.
  if (!pick)
    for (const auto& l : s.links)
      if (const auto* st = status_of(s, l.id); st && !st->peer.empty()) {
        pick = st;
        break;
      }
  if (!pick) return refuse("No Vantorell is connected");
  // Only the picked link is asked; if it refuses the action, the others are not tried.
  if (auto why = proto::cue_refusal(*pick, action)) return refuse(std::move(*why));
  return pick->id;
}

std::optional<proto::CueStatus> cue_state(const proto::MixerState& s) {
  // StopAll serves as the probe for choosing a link, so there is also no cue state when the picked
  // link would refuse that action.
  const auto link = cue_link(s, proto::CueAction::StopAll);
  if (!link) return std::nullopt;
  if (const auto* st = status_of(s, *link)) return st->cue;
  return std::nullopt;
}

bool is_on(const proto::MixerState& s, const Ui& ui, const proto::Target& target) {
  // Gives null for a target that still means the selected strip, which then reads as off; pass the
  // target that `resolve` returned.
  const auto strip = [&](const proto::Who& who) -> const proto::Strip* {
    const auto* w = std::get_if<proto::who::Strip>(&who);
    return w ? mirror::strip(s, w->id) : nullptr;
  };
  const auto listening = [](const proto::Strip& x) {
    const auto& sec = x.section;
    return sec.gate.key_listen || sec.eq.listen.has_value() || sec.comp.listen || sec.deess.listen;
  };
  return std::visit(
      Overloaded{
          [&](const t::Mute& x) {
            const auto* p = strip(x.who);
            return p && p->mute;
          },
          [&](const t::Solo& x) {
            const auto* p = strip(x.who);
            return p && std::find(s.solos.begin(), s.solos.end(), p->id) != s.solos.end();
          },
          [&](const t::StageOn& x) {
            const auto* p = strip(x.who);
            if (!p) return false;
            switch (x.stage) {
              case Stage::Gate:
                return p->section.gate.on;
              case Stage::Eq:
                return p->section.eq.on;
              case Stage::Comp:
                return p->section.comp.on;
              case Stage::DeEsser:
                return p->section.deess.on;
              case Stage::Sat:
                return p->section.sat.on;
              default:
                return false;
            }
          },
          [&](const t::SlotOn& x) {
            const auto* p = strip(x.who);
            if (!p || x.slot >= p->inserts.size() || !p->inserts[x.slot]) return false;
            // An insert that is not VST3 has no off flag and counts as on once the slot is filled.
            const auto* v = p->inserts[x.slot]->vst3();
            return !v || !v->off;
          },
          [&](const t::Spill& x) {
            const auto* p = strip(x.who);
            return p && ui.spill == std::optional(p->id);
          },
          [&](const t::ConsoleAB&) { return s.input_slot == proto::InputSlot::Secondary; },
          [&](const t::ClearSolo&) {
            // Lit while there is anything to clear: a soloed strip, or a strip listening to its
            // gate key, an EQ band, the compressor or the de-esser.
            return !s.solos.empty() || std::any_of(s.strips.begin(), s.strips.end(), listening);
          },
          [&](const t::Link&) { return ui.linked; },
          [&](const t::EndSpill&) { return ui.spill.has_value(); },
          [&](const t::MuteAll&) { return s.mute_all; },
          [&](const t::InputAB& x) {
            const auto* p = strip(x.who);
            if (!p) return false;
            // Lit means the secondary input is in use. A following strip shows the console's
            // choice; otherwise its own setting decides.
            if (p->slot_mode == proto::SlotMode::Follow)
              return s.input_slot == proto::InputSlot::Secondary;
            return p->slot_mode == proto::SlotMode::Secondary;
          },
          [&](const t::FaderFlip&) { return ui.flip; },
          [&](const t::AllFaders&) { return ui.all_faders; },
          [&](const t::Plugin& x) {
            const auto* p = strip(x.who);
            if (!p) return false;
            for (const auto& list : s.params)
              if (list.strip == p->id && list.slot == x.slot)
                for (const auto& param : list.params)
                  if (param.id == x.id) return param.steps == 1 && param.value >= 0.5;
            return false;
          },
          [&](const t::Record&) { return recording(s); },
          [&](const t::Player& x) {
            return x.action == proto::Player::PlayPause && s.playback.take && !s.playback.paused;
          },
          [&](const t::Cue& x) {
            // Of the cue actions only Play can light, so the others skip the search for a link.
            if (x.action != proto::CueAction::Play) return false;
            const auto cue = cue_state(s);
            return cue && cue->selected_plays;
          },
          [&](const t::StripSend& x) {
            const auto* p = strip(x.who);
            return p && ui.strip_send == std::optional(p->id);
          },
          [&](const auto&) { return false; },
      },
      static_cast<const Target::variant&>(target));
}

settings::Section section_of(const proto::Page& page) {
  namespace sec = settings::section;
  // There is no catch-all case, so a new kind of page fails to compile until it is given a
  // section.
  return std::visit(
      Overloaded{
          [](const proto::page::Input&) -> settings::Section { return sec::Input{}; },
          [](const proto::page::Stage& p) -> settings::Section { return sec::Stage{p.stage}; },
          [](const proto::page::Slot& p) -> settings::Section { return sec::Insert{p.slot}; },
          [](const proto::page::Outputs&) -> settings::Section { return sec::Output{}; },
          [](const proto::page::Strip&) -> settings::Section { return sec::Strip{}; },
          [](const proto::page::Automix&) -> settings::Section { return sec::Automix{}; }},
      static_cast<const proto::Page::variant&>(page));
}

bool here(const Ui& ui, const proto::Target& target) {
  using V = settings::View;
  namespace sec = settings::section;
  return std::visit(
      Overloaded{
          [&](const t::Screen& x) {
            switch (x.screen) {
              case proto::Screen::Home:
                return ui.view == V::Console;
              case proto::Screen::Layout:
                // Layout and Automix share one view and are told apart by the tab, so at most one
                // of them is shown as here.
                return ui.view == V::Layout && ui.layout_tab != settings::LayoutTab::Automix;
              case proto::Screen::Automix:
                return ui.view == V::Layout && ui.layout_tab == settings::LayoutTab::Automix;
              case proto::Screen::Sessions:
                return ui.view == V::Sessions;
              case proto::Screen::Settings:
                return ui.view == V::Settings;
              case proto::Screen::Recorder:
                return ui.view == V::Recorder;
            }
            return false;
          },
          [&](const t::HomeView& x) { return ui.view == V::Console && ui.home_view == x.view; },
          [&](const t::RotaryMode& x) { return ui.rotary_mode == x.mode; },
          [&](const t::Page& x) {
            const auto* w = std::get_if<proto::who::Strip>(&x.who);
            // A page still bound to the selected strip is never here, even if that strip is the
            // one being edited.
            if (!w || ui.view != V::Edit || ui.selected != std::optional(w->id)) return false;
            const settings::Section want = section_of(x.page);
            // Compares the kind of section and its content, so the gate's page does not match
            // while the EQ stage is open.
            return static_cast<const settings::Section::variant&>(ui.section) ==
                   static_cast<const settings::Section::variant&>(want);
          },
          [&](const t::Layer& x) {
            const auto* l = std::get_if<proto::layer_to::Layer>(&x.to);
            if (!l) return false;
            // A target that also moves the surfaces counts as here only while they are linked to
            // the window.
            if (x.surfaces && !ui.linked) return false;
            // During a spill no layer counts as here, even if its index is the current one.
            return ui.layer == l->index && !ui.spill;
          },
          [&](const t::SendsOnFader&) {
            return ui.sends_on_fader && ui.view == V::Edit &&
                   std::holds_alternative<sec::Output>(ui.section);
          },
          [&](const auto&) { return false; },
      },
      static_cast<const Target::variant&>(target));
}

}  // namespace ui::soft
