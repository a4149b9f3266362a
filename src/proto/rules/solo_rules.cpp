/*
 * Decides what the solo commands do to a state and applies the resulting changes. The rule_for
 * overloads only read the state and answer with a refusal, nothing or a delta; the apply_to
 * overloads do the writing. The first bus lives in state.solo and the others in state.solo_buses,
 * so bus n from 1 up sits at index n - 1. repair_solo holds a loaded state to the limits that the
 * commands keep.
 */
#include "src/proto/rules/solo_rules.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/routing_renumber.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

namespace {

// The buses after the first, capped so that a list still too long before load repair can't push
// the count over the maximum.
std::size_t further_buses(const MixerState& state) {
  return std::min<std::size_t>(state.solo_buses.size(), kMaxSoloBuses - 1);
}

}  // namespace

std::vector<std::uint8_t> sane_solo_to(std::span<const std::uint8_t> list, std::uint8_t count) {
  std::vector<std::uint8_t> out;
  for (const auto b : list)
    if (b < count) out.push_back(b);
  // unique drops only neighbouring repeats, so the sort must come first: {9, 3, 0, 3} with count 8
  // becomes {3, 0, 3}, then {0, 3, 3}, then {0, 3}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint8_t solo_bus_count(const MixerState& state) {
  return static_cast<std::uint8_t>(further_buses(state) + 1);
}

bool repair_solo_bus(SoloBus& bus) {
  bool changed = cut_chars(bus.name, kBusNameChars);
  Tap tap = sane_tap(bus.pfl_tap);
  if (!(tap == bus.pfl_tap)) {
    bus.pfl_tap = std::move(tap);
    changed = true;
  }
  return changed;
}

RuleOutcome rule_for(const MixerState& state, const cmd::SetSoloBuses& c) {
  const std::size_t n = c.buses.size();
  if (n == 0 || n > kMaxSoloBuses)
    return rule::refuse("1 to " + std::to_string(kMaxSoloBuses) + " solo buses");
  // The sent count includes the first bus and further_buses does not. With 3 buses in use
  // further_buses is 2, so 2 is refused as a removal, 3 and 4 pass, and 5 is refused.
  if (n <= further_buses(state)) return rule::refuse("remove a solo bus with its ✕");
  if (n > further_buses(state) + 2) return rule::refuse("add one solo bus at a time");

  // Worked out at the first bus that follows a strip and then reused, since it depends on the
  // state and not on the sent buses.
  std::optional<StripSet> fed;
  std::vector<SoloBus> buses = c.buses;
  for (auto& bus : buses) {
    if (bus.follow) {
      if (!find_strip(state.strips, *bus.follow))
        return rule::refuse("that strip no longer exists");
      if (!fed) fed = fed_by_solo(state);
      if (fed->contains(*bus.follow)) return rule::refuse("fed by Solo: Solo can't follow it");
    }
    // Names and taps are mended rather than refused, and before the comparison below, so sending
    // the same unmended list again counts as no change.
    repair_solo_bus(bus);
  }

  // The size test comes first because equal reads as many stored buses as were sent.
  if (buses.size() == state.solo_buses.size() + 1 && buses.front() == state.solo &&
      std::equal(buses.begin() + 1, buses.end(), state.solo_buses.begin()))
    return rule::nothing();
  return rule::change(delta::SoloBuses{std::move(buses)});
}

RuleOutcome rule_for(const MixerState& state, const cmd::RemoveSoloBus& c) {
  if (c.bus == 0) return rule::refuse("the first solo bus can't be removed");
  if (c.bus > further_buses(state)) return rule::nothing();
  return rule::change(delta::SoloBusRemoved{c.bus});
}

RuleOutcome rule_for(const MixerState& state, const cmd::SetSoloExclusive& c) {
  if (c.on == state.solo_exclusive) return rule::nothing();
  return rule::change(delta::SoloExclusive{c.on});
}

// The order picks the reason shown: a control strip that Solo also feeds is told it has no signal,
// not that it would loop.
std::optional<std::string> solo_refusal(const MixerState& state, const Strip& strip) {
  if (strip.is_control() || strip.is_editor())
    return no_audio_why(strip.is_control(), "has no signal to solo");
  if (fed_by_solo(state).contains(strip.id)) return "fed by Solo: soloing it would loop";
  if (strip.solo_to.empty()) return "sends to no solo bus: pick one in Edit › Input";
  return std::nullopt;
}

RuleOutcome rule_for(const MixerState& state, const cmd::Solo& c) {
  const Strip* strip = find_strip(state.strips, c.strip);
  if (!strip) return rule::nothing();
  const bool soloed =
      std::find(state.solos.begin(), state.solos.end(), c.strip) != state.solos.end();
  if (soloed == c.on) return rule::nothing();

  std::vector<StripId> solos;
  // Only switching on is checked, so a strip that has since become unfit for solo can still be
  // released.
  if (c.on) {
    if (auto why = solo_refusal(state, *strip)) return rule::refuse(std::move(*why));
    // In exclusive mode the list starts empty and the new solo replaces the others. Otherwise it
    // goes last, which keeps the list in the order of soloing.
    if (!state.solo_exclusive) solos = state.solos;
    solos.push_back(c.strip);
  } else {
    solos = state.solos;
    std::erase(solos, c.strip);
  }
  return rule::change(delta::Solos{std::move(solos)});
}

// Also switches off the listens inside strips, with one whole-strip delta per listening strip. A
// single change is returned bare, without a batch around it.
RuleOutcome rule_for(const MixerState& state, const cmd::ClearSolos&) {
  std::vector<Delta> changes;
  for (const auto& s : state.strips) {
    if (!any_listen(s)) continue;
    changes.emplace_back(delta::Strip{listen_off(s)});
  }
  if (!state.solos.empty()) changes.emplace_back(delta::Solos{});
  if (changes.empty()) return rule::nothing();
  if (changes.size() == 1) return rule::change(std::move(changes.front()));
  return rule::change(delta::Batch{std::move(changes)});
}

void apply_to(MixerState& state, const delta::SoloBuses& d) {
  if (d.buses.empty()) return;
  state.solo = d.buses.front();
  state.solo_buses.assign(d.buses.begin() + 1, d.buses.end());
}

void apply_to(MixerState& state, const delta::SoloBusRemoved& d) {
  const std::uint8_t n = d.bus;
  if (n == 0 || n > further_buses(state)) return;
  state.solo_buses.erase(state.solo_buses.begin() + (n - 1));
  drop_solo_source(state, n);
  const auto renumber = [n](Strip& s) {
    // The removed number must go before the higher ones move down, or bus n + 1 would land on n
    // and be erased too. Removing 2 from {0, 2, 3} gives {0, 3}, then {0, 2}.
    std::erase(s.solo_to, n);
    for (auto& b : s.solo_to)
      if (b > n) --b;
  };
  for (auto& s : state.strips) renumber(s);
  for_each_template_strip(state, renumber);
}

void apply_to(MixerState& state, const delta::SoloExclusive& d) {
  state.solo_exclusive = d.on;
  // Turning exclusive on keeps just the last entry, the strip soloed most recently.
  if (d.on && state.solos.size() >= 2)
    state.solos.erase(state.solos.begin(), state.solos.end() - 1);
}

std::size_t repair_solo(MixerState& state) {
  std::size_t repairs = 0;
  if (state.solo_buses.size() > kMaxSoloBuses - 1) {
    state.solo_buses.resize(kMaxSoloBuses - 1);
    ++repairs;
  }
  const StripSet fed = fed_by_solo(state);
  const auto repair_bus = [&](SoloBus& bus) {
    if (repair_solo_bus(bus)) ++repairs;
    // Drops the same two kinds of follow that SetSoloBuses refuses. It counts apart from the name
    // and tap repair, so one bus can add two repairs.
    if (bus.follow && (!find_strip(state.strips, *bus.follow) || fed.contains(*bus.follow))) {
      bus.follow.reset();
      ++repairs;
    }
  };
  repair_bus(state.solo);
  for (auto& bus : state.solo_buses) repair_bus(bus);

  const std::uint8_t count = solo_bus_count(state);
  for (auto& s : state.strips) {
    auto sane = sane_solo_to(s.solo_to, count);
    if (sane != s.solo_to) {
      s.solo_to = std::move(sane);
      ++repairs;
    }
  }
  return repairs;
}

}  // namespace proto
