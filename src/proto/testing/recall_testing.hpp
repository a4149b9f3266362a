/*
 * Answers each command from the state passed in and keeps the only state of its own, the log, in
 * FakeArms. A command is logged, offered to the override, then matched against the arms here, and
 * what none of them takes goes to delta_unchecked. Deltas are returned, not applied, so the caller
 * must apply one before the next command can see its effect.
 */
#pragma once
// For the tests of scene recall and session switching: a command check that stands in for
// the arms still being written, answering the obvious delta for each command the recall
// and the switch send, and a log of every command asked.

#include <functional>
#include <string>
#include <vector>

#include "src/proto/check/check.hpp"
#include "src/proto/recall/load_work.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/serde/api.hpp"

namespace proto::recall_testing {

struct FakeArms {
  std::vector<Command> asked;
  // Consulted first: an answer here replaces the stand-in's.
  std::function<std::optional<Outcome>(const MixerState&, const Command&)> override_;

  // The Judge holds a pointer to this object, so the FakeArms must outlive it and stay where it
  // is; a copy of the struct would keep a separate log.
  Judge judge() {
    return [this](const MixerState& s, const Command& c) { return answer(s, c); };
  }

  // The asked commands of one kind.
  template <class C>
  std::vector<C> of() const {
    // Copies, in the order asked, so the result stays valid while more commands are logged.
    std::vector<C> out;
    for (const auto& c : asked)
      if (const auto* x = std::get_if<C>(&c)) out.push_back(*x);
    return out;
  }

  Outcome answer(const MixerState& s, const Command& c) {
    // Logged before anything is decided, so refused and overridden commands count as asked.
    asked.push_back(c);
    if (override_)
      if (auto o = override_(s, c)) return std::move(*o);
    if (const auto* x = std::get_if<cmd::AddChannel>(&c)) return added(s, x->width, false);
    if (std::holds_alternative<cmd::AddControlStrip>(c)) return added(s, Width::Mono, true);
    if (const auto* x = std::get_if<cmd::SetStrip>(&c)) {
      const auto it = std::find_if(s.strips.begin(), s.strips.end(),
                                   [&](const Strip& t) { return t.id == x->strip.id; });
      if (it == s.strips.end()) return refuse("that strip no longer exists");
      if (*it == x->strip) return {};
      return delta::Strip{x->strip};
    }
    // No lookup here: removing a strip the state lacks still answers a delta.
    if (const auto* x = std::get_if<cmd::RemoveStrip>(&c)) return delta::StripRemoved{x->strip};
    if (const auto* x = std::get_if<cmd::SetSoloBuses>(&c)) {
      if (x->buses.empty() || x->buses.size() > 8) return refuse("at most 8 solo buses");
      return delta::SoloBuses{x->buses};
    }
    if (const auto* x = std::get_if<cmd::SetSoloExclusive>(&c))
      return changed(s.solo_exclusive, x->on, delta::SoloExclusive{x->on});
    if (const auto* x = std::get_if<cmd::SetAutomixGroups>(&c))
      return delta::AutomixGroups{x->groups};
    if (const auto* x = std::get_if<cmd::SetBudget>(&c))
      return changed(s.budget, x->budget, delta::Budget{x->budget});
    if (const auto* x = std::get_if<cmd::SetGroups>(&c))
      return changed(s.groups, x->groups, delta::Groups{x->groups});
    if (const auto* x = std::get_if<cmd::SetPanLaw>(&c))
      return changed(s.pan_law, x->law, delta::PanLaw{x->law});
    // Indexes count from 0 and the first oscillator stays: with three in the state, 1 and 2 can
    // go, 0 and 3 are refused.
    if (const auto* x = std::get_if<cmd::RemoveOsc>(&c)) {
      if (x->index == 0) return refuse("Osc 1 can't be removed");
      if (x->index >= s.oscs.size()) return refuse("no such oscillator");
      return delta::OscRemoved{x->index};
    }
    if (const auto* x = std::get_if<cmd::RemoveSoloBus>(&c)) {
      if (x->bus == 0) return refuse("the first solo bus can't be removed");
      if (x->bus > s.solo_buses.size()) return refuse("no such solo bus");
      return delta::SoloBusRemoved{x->bus};
    }
    if (const auto* x = std::get_if<cmd::RemoveAutomixGroup>(&c)) {
      if (x->group == 0) return refuse("Automix 1 can't be removed");
      if (x->group >= s.automix.size()) return refuse("no such automix group");
      return delta::AutomixGroupRemoved{x->group};
    }
    // Accepted without a change, so a recall or switch that sends these goes on, and a test can
    // find them only in the log.
    if (std::holds_alternative<cmd::SetAoip>(c) || std::holds_alternative<cmd::SetLinks>(c) ||
        std::holds_alternative<cmd::SetBackupClock>(c) ||
        std::holds_alternative<cmd::SetSceneFade>(c) ||
        std::holds_alternative<cmd::SetPluginReload>(c) ||
        std::holds_alternative<cmd::SetRecordSettings>(c))
      return {};
    return delta_unchecked(s, c);
  }

 private:
  // Gives an empty Outcome when the wanted value already stands. The delta is built by the caller
  // either way and dropped in that case.
  template <class V, class D>
  static Outcome changed(const V& now, const V& want, D d) {
    if (now == want) return {};
    return d;
  }
  static Outcome added(const MixerState& s, Width w, bool control) {
    // Takes the state's next_id but at least 1, so a state with next_id 0 gets strip 1. With
    // next_id 7 the names are "Ch 7" or "Control 7".
    Strip n = check_testing::strip(std::max<std::uint32_t>(s.next_id, 1));
    n.name = (control ? "Control " : "Ch ") + std::to_string(n.id.value);
    n.width = w;
    // A control strip differs from a channel by holding a Group, here a default one.
    if (control) n.group = Group{};
    return delta::Strip{n};
  }
};

}  // namespace proto::recall_testing
