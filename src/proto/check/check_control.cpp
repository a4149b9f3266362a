// The checks of one control binding: the control's kind, the target's payload, the strip it
// names and what that strip can do.

#include "src/proto/check/check_control.hpp"

#include <algorithm>

namespace proto {

namespace {

using strip_dsp::params::Stage;

// Targets that take a continuous value; the others, apart from plug-in parameters, count as
// switches or actions.
bool level(const Target& t) {
  return std::holds_alternative<target::Fader>(t) || std::holds_alternative<target::Pan>(t) ||
         std::holds_alternative<target::Send>(t) || std::holds_alternative<target::Stock>(t);
}

// Stock stages are the enum values 0 to 4. A negative value turns into a large unsigned one and
// fails as well.
bool stock_stage(Stage s) {
  return static_cast<unsigned>(s) <= 4;
}

// Checks what the target carries, apart from the strip it acts on. Slots run from 0 to 4, so slot
// 4 passes and slot 5 is refused.
std::optional<std::string> payload_refusal(std::span<const Strip> strips, const Target& t) {
  constexpr auto no_stage = "That isn't a stock stage";
  constexpr auto no_slot = "There's no such slot";
  if (const auto* x = std::get_if<target::StageOn>(&t); x && !stock_stage(x->stage))
    return no_stage;
  if (const auto* x = std::get_if<target::SlotOn>(&t); x && x->slot > 4) return no_slot;
  if (const auto* x = std::get_if<target::Page>(&t)) {
    if (const auto* st = std::get_if<page::Stage>(&x->page); st && !stock_stage(st->stage))
      return no_stage;
    if (const auto* sl = std::get_if<page::Slot>(&x->page); sl && sl->slot > 4) return no_slot;
  }
  if (const auto* x = std::get_if<target::Send>(&t); x && !find_strip(strips, x->to))
    return "That output's destination isn't in this session";
  if (const auto* x = std::get_if<target::Stock>(&t)) {
    const Param& p = x->param;
    // A Param holds one alternative at a time, so at most one of these tests sets the flag. Bands
    // run from 0 to 8; parameters not listed here pass.
    bool bad = false;
    if (const auto* b = std::get_if<param::BandHz>(&p)) bad = b->band > 8;
    if (const auto* b = std::get_if<param::BandGain>(&p)) bad = b->band > 8;
    if (const auto* b = std::get_if<param::BandQ>(&p)) bad = b->band > 8;
    if (const auto* m = std::get_if<param::Mix>(&p)) bad = !stock_stage(m->stage);
    if (const auto* g = std::get_if<param::Gain>(&p)) bad = !stock_stage(g->stage);
    if (bad) return "That isn't a stock parameter";
  }
  if (const auto* x = std::get_if<target::Plugin>(&t); x && x->slot > 4) return no_slot;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> control_refusal(std::span<const Strip> strips, const Control& control) {
  const Target& t = control.target;
  // A plug-in parameter may sit on either a rotary or a button, so it skips this test; its slot is
  // still checked below.
  if (!std::holds_alternative<target::Plugin>(t)) {
    const bool rotary = std::holds_alternative<place::Rotary>(control.place);
    if (rotary && !level(t)) return "A rotary takes a level, not a switch";
    if (!rotary && level(t)) return "A button takes a switch or an action, not a level";
  }
  if (auto bad = payload_refusal(strips, t)) return bad;
  const auto id = t.strip();
  // A target that names no strip is done once its payload has passed.
  if (!id) return std::nullopt;
  const Strip* s = find_strip(strips, *id);
  // Editor and send strips do exist in the list, but they can't be bound and get the same answer
  // as a missing strip.
  if (!s || s->is_editor() || s->is_send()) return "That strip isn't in this session";
  // From here the strip's kind decides. Targets not named below, such as Mute, are allowed on both
  // kinds.
  const bool control_strip = s->is_control();
  if (std::holds_alternative<target::Solo>(t) && control_strip)
    return "A control strip has no Solo";
  if (std::holds_alternative<target::Spill>(t) && !control_strip)
    return "Only a control strip spills";
  if (std::holds_alternative<target::InputAB>(t) && control_strip)
    return "A control strip has no input";
  if (std::holds_alternative<target::StripSend>(t) && control_strip)
    return "Nothing sends into a control strip";
  return std::nullopt;
}

}  // namespace proto
