// The delay-group budget check of a change: what it pushes over budget, and the refusal
// that names the group, the figures and, where one device is to blame, that device.

#include "src/proto/check/budget_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// Which way audio crosses the device. `explain` needs it because a linked device is blamed only
// for its input.
enum class Side : std::uint8_t { Input, Output };

// What the refusal text says about one device. `block` is filled only for a device that is not
// linked, and the texts for linked ones do not use it.
struct Blame {
  std::string label;
  double ms = 0;
  std::uint32_t block = 0;
  bool link = false;
};

double rate_for_ms(const MixerState& state) {
  return static_cast<double>(rate_or_one(console_rate(state)));
}

// Looks at the state's own device first, then the secondaries, and falls back to the id itself so
// that the text still has something to show.
std::string device_label(const MixerState& state, const std::string& id) {
  if (state.device && state.device->id == id) return state.device->name;
  for (const auto& s : state.secondaries)
    if (s.device.id == id) return s.device.name;
  return id;
}

// Works out how late one device makes the audio, or gives none when it cannot be blamed: a linked
// device on its output side, one without an open secondary state, or the master.
std::optional<Blame> explain(const MixerState& state, const std::string& id, Side side) {
  const double rate = rate_for_ms(state);
  Blame b{device_label(state, id)};
  if (link(state.links, id)) {
    if (side == Side::Output) return std::nullopt;
    // Samples to milliseconds: 480 samples at a rate of 48000 are 480 * 1000 / 48000 = 10 ms.
    b.ms = static_cast<double>(in_latency(state, id)) * 1000.0 / rate;
    b.link = true;
    return b;
  }
  const auto it = std::find_if(state.secondary_states.begin(), state.secondary_states.end(),
                               [&](const SecondaryState& s) { return s.id == id; });
  if (it == state.secondary_states.end()) return std::nullopt;
  const auto* open = open_of(it->state);
  if (!open) return std::nullopt;
  const std::string master = state.acting_master ? *state.acting_master
                             : state.device      ? state.device->id
                                                 : std::string();
  // An acting master takes precedence over the state's own device. The first half of the test
  // keeps the fallback id from counting as a master when there is neither.
  if ((state.acting_master || state.device) && master == id) return std::nullopt;
  // The text gives one figure for both directions, so the larger of the two latencies is used.
  b.ms = static_cast<double>(std::max(it->in_latency, it->out_latency)) * 1000.0 / rate;
  b.block = open->block;
  return b;
}

std::optional<std::pair<std::string, Side>> hw_of(const Source& s) {
  if (const auto* hw = std::get_if<source::Hw>(&s)) return std::pair{hw->port.device, Side::Input};
  return std::nullopt;
}

std::optional<std::pair<std::string, Side>> hw_of(const Dest& d) {
  if (const auto* hw = std::get_if<dest::Hw>(&d)) return std::pair{hw->port.device, Side::Output};
  return std::nullopt;
}

bool same_inserts(const Strip& a, const Strip& b) {
  if (a.inserts.size() != b.inserts.size() || a.plugin_block != b.plugin_block) return false;
  for (std::size_t i = 0; i < a.inserts.size(); ++i) {
    // Both sides must agree on whether the slot is filled before the next line reads them, since
    // it dereferences `b`'s insert after testing only `a`'s.
    if (a.inserts[i].has_value() != b.inserts[i].has_value()) return false;
    if (a.inserts[i] && !a.inserts[i]->same(*b.inserts[i])) return false;
  }
  return true;
}

// The device the command itself points at, examined before the worst route's output.
std::optional<std::pair<std::string, Side>> examined(const MixerState& after,
                                                     const Command& command) {
  if (const auto* c = std::get_if<cmd::Connect>(&command)) {
    // A connect can have a device at both ends; the source wins and the destination is looked at
    // only when the source is no hardware port.
    if (auto d = hw_of(c->from)) return d;
    return hw_of(c->to);
  }
  if (const auto* c = std::get_if<cmd::PatchSlot>(&command))
    return c->from ? hw_of(*c->from) : std::nullopt;
  if (const auto* c = std::get_if<cmd::ReplaceInput>(&command)) return hw_of(c->from);
  if (const auto* c = std::get_if<cmd::ReplaceOutput>(&command)) return hw_of(c->to);
  if (const auto* c = std::get_if<cmd::TakeOutput>(&command)) return hw_of(c->to);
  if (const auto* c = std::get_if<cmd::SetStrip>(&command)) {
    const Strip* s = find_strip(after.strips, c->strip.id);
    // A strip that is missing, or whose inserts differ from the command's, points at no device, so
    // the refusal falls back to the worst route.
    if (!s || !same_inserts(*s, c->strip)) return std::nullopt;
    for (const auto& route : after.connections) {
      const auto* to = std::get_if<dest::Strip>(&route.to);
      const auto* from = std::get_if<source::Hw>(&route.from);
      if (to && from && to->id == c->strip.id && link(after.links, from->port.device))
        return std::pair{from->port.device, Side::Input};
    }
  }
  return std::nullopt;
}

}  // namespace

// Group numbers start at 1 and 0 is the main group. With two groups, 2 reads `groups[1]` and 3
// gives "Main".
std::string group_name(const MixerState& state, std::size_t group) {
  if (group == 0 || group > state.groups.size()) return "Main";
  const std::string& name = state.groups[group - 1].name;
  return name.empty() ? "Group " + std::to_string(group) : name;
}

float group_budget_ms(const MixerState& state, std::size_t group) {
  if (group == 0 || group > state.groups.size()) return state.budget.ms;
  return state.groups[group - 1].budget.ms;
}

PlannedBefore PlannedBefore::of(const MixerState& state) {
  return of(state, planned_latency(state));
}

// Notes the slack of each route that ends at a hardware output and has a planned figure, as device
// index, channel and slack. Devices are kept once in `devices`, so the entries compare by a small
// number instead of a string.
PlannedBefore PlannedBefore::of(const MixerState& state, Latency latency) {
  PlannedBefore p{std::move(latency), {}, {}, false};
  std::uint32_t last = 0;
  for (const auto& c : state.connections) {
    const auto* to = std::get_if<dest::Hw>(&c.to);
    if (!to) continue;
    const auto e = p.latency.edges.find(c.id);
    if (e == p.latency.edges.end()) continue;
    // Routes to one device tend to follow each other: try the last one first.
    if (last >= p.devices.size() || p.devices[last] != to->port.device) {
      const auto it = std::find(p.devices.begin(), p.devices.end(), to->port.device);
      // The index is taken before `push_back`, which may invalidate `it`.
      last = static_cast<std::uint32_t>(it - p.devices.begin());
      if (it == p.devices.end()) p.devices.push_back(to->port.device);
    }
    p.least.emplace_back(last, to->port.channel, e->second.second);
  }
  return p;
}

// The first call sorts and thins `least`, and later calls just search it. So a const call writes
// to the object, and entries added after it would not be sorted in.
std::optional<std::int64_t> PlannedBefore::least_on(const HwPort& port) const {
  if (!sorted) {
    std::sort(least.begin(), least.end());
    // The least per channel is the first of its run.
    least.erase(std::unique(least.begin(), least.end(),
                            [](const auto& a, const auto& b) {
                              return std::get<0>(a) == std::get<0>(b) &&
                                     std::get<1>(a) == std::get<1>(b);
                            }),
                least.end());
    sorted = true;
  }
  const auto d = std::find(devices.begin(), devices.end(), port.device);
  if (d == devices.end()) return std::nullopt;
  const auto key = std::pair{static_cast<std::uint32_t>(d - devices.begin()), port.channel};
  // Comparing only device and channel agrees with the sort order, so the search lands on the
  // channel's single entry or on the place where it would be, which the next test tells apart.
  const auto it =
      std::lower_bound(least.begin(), least.end(), key, [](const auto& e, const auto& k) {
        return std::pair{std::get<0>(e), std::get<1>(e)} < k;
      });
  if (it == least.end() || std::get<0>(*it) != key.first || std::get<1>(*it) != key.second)
    return std::nullopt;
  return std::get<2>(*it);
}

namespace {

// The routes a change pushes over budget or further over, taken in route id order.
class Tally {
 public:
  // Expects a negative slack. Only a strictly smaller one replaces the worst, so on a tie the
  // route added first is named.
  void add(ConnId id, std::size_t group, std::int64_t slack) {
    routes_.push_back(id);
    if (!worst_ || slack < *worst_) {
      worst_ = slack;
      group_ = group;
      route_ = id;
    }
  }
  // Turns the worst slack into a positive overrun: -30 becomes 30 samples over. It moves the
  // routes out, so it is meant to be called once, and it leaves `state` for the caller to fill.
  std::optional<Trouble> trouble() {
    if (!worst_) return std::nullopt;
    Trouble t;
    t.routes = std::move(routes_);
    t.group = group_;
    t.over = -*worst_;
    t.route = route_;
    return t;
  }

 private:
  std::vector<ConnId> routes_;
  std::optional<std::int64_t> worst_;
  std::size_t group_ = 0;
  ConnId route_;
};

// A route the state before had no figure for counts, if it leads to an output, only when it
// has less left than the routes the channel already had.
template <class Least>
bool new_route_counts(const MixerState& after, ConnId id, std::int64_t slack,
                      const Least& least_on) {
  const auto it = std::find_if(after.connections.begin(), after.connections.end(),
                               [&](const Connection& c) { return c.id == id; });
  if (it == after.connections.end() || !std::holds_alternative<dest::Hw>(it->to)) return true;
  // If the channel's tightest route had -20, a new route at -20 does not count but one at -21
  // does.
  if (const auto least = least_on(std::get<dest::Hw>(it->to).port)) return slack < *least;
  // A channel that had no planned route has nothing to compare with, so the overrun is put down to
  // the change.
  return true;
}

}  // namespace

// Counts only what got worse, so a state already over budget can still be edited. A route at -10
// before counts at -12, but not at -10 or -8.
std::optional<Trouble> trouble_between(const PlannedBefore& before, const MixerState& after,
                                       const Latency& later) {
  Tally tally;
  for (const auto& entry : later.edges) {
    const auto& id = entry.first;
    const auto [group, slack] = entry.second;
    if (slack >= 0) continue;
    const auto old = before.latency.edges.find(id);
    const bool counts = old != before.latency.edges.end()
                            ? slack < old->second.second
                            : new_route_counts(after, id, slack, [&](const HwPort& port) {
                                return before.least_on(port);
                              });
    if (counts) tally.add(id, group, slack);
  }
  return tally.trouble();
}

std::optional<Trouble> trouble_kept(const KeptLatency& kept, const MixerState& after) {
  // A route the follow did not reach has what it had: it is pushed no further.
  Tally tally;
  const auto& edges = kept.latency().edges;
  for (const auto& m : kept.moved()) {
    const auto now = edges.find(m.id);
    // A moved route with no figure now has no slack to judge.
    if (now == edges.end()) continue;
    const auto [group, slack] = now->second;
    if (slack >= 0) continue;
    // `was` holds the figure from before the change. Without one the route is new to the plan and
    // is measured against its output channel instead, as in `trouble_between`.
    const bool counts = m.was ? slack < m.was->second
                              : new_route_counts(after, m.id, slack, [&](const HwPort& port) {
                                  return kept.least_before(port);
                                });
    if (counts) tally.add(m.id, group, slack);
  }
  return tally.trouble();
}

std::optional<Trouble> budget_trouble(const MixerState& state, const Delta& delta) {
  // Leaves before the state is copied and planned twice, which is the costly part of this check.
  if (!moves_latency(state, delta)) return std::nullopt;
  MixerState changed = state;
  apply(changed, delta);
  auto t = trouble_between(PlannedBefore::of(state), changed, planned_latency(changed));
  // Moved in last, because the comparison above still reads `changed`. The two-argument
  // `over_budget_text` depends on it being there.
  if (t) t->state = std::move(changed);
  return t;
}

std::string over_budget_text(const Trouble& trouble, const Command& command) {
  return over_budget_text(trouble, trouble.state, command);
}

// Takes the state separately, for a trouble whose own `state` was left unfilled by
// `trouble_between`. It must be the state after the change, since the group, the worst route and
// the devices are looked up in it.
std::string over_budget_text(const Trouble& trouble, const MixerState& s, const Command& command) {
  const std::string name = group_name(s, trouble.group);
  const float budget = group_budget_ms(s, trouble.group);
  const std::uint32_t rate = console_rate(s);
  const double rate_ms = static_cast<double>(rate_or_one(rate));
  const std::int64_t budget_samples = ms_to_samples(rate, budget);
  // The whole budget plus the overrun, rounded up to a full millisecond. With a budget of 480
  // samples at 48000 and 100 over, 580 samples are 12.08 ms, so 13 is asked for.
  const double need =
      std::ceil(static_cast<double>(trouble.over + budget_samples) * 1000.0 / rate_ms);

  std::optional<Blame> blame;
  if (const auto d = examined(s, command)) blame = explain(s, d->first, d->second);
  // The device named by the command comes first. Only when it explains nothing is the worst route
  // looked up, and that helps only if the route ends at a hardware port.
  if (!blame) {
    const auto it = std::find_if(s.connections.begin(), s.connections.end(),
                                 [&](const Connection& c) { return c.id == trouble.route; });
    if (it != s.connections.end())
      if (const auto* hw = std::get_if<dest::Hw>(&it->to))
        blame = explain(s, hw->port.device, Side::Output);
  }
  const std::string need_text = short_number(need);
  const std::string budget_text = short_number(budget);
  // No single device to blame, for example when the worst route ends at a strip, so the text gives
  // just the figures.
  if (!blame)
    return std::to_string(trouble.over) + " samples over the " + name + " latency budget (" +
           need_text + " ms needed, now " + budget_text + "): raise it in Settings";
  // Has to come before the general text for links: above 200 ms, raising the budget cannot help
  // and the advice is a different one. Exactly 200 ms still gets the next text.
  if (blame->link && blame->ms > kMaxBudgetMs)
    return blame->label + "'s leeway can bring its audio up to " + fixed_number(blame->ms, 0) +
           " ms late, past the longest latency budget (200 ms). Set the strip it feeds to Run "
           "Late: Auto";
  if (blame->link)
    return blame->label + "'s leeway brings its audio " + fixed_number(blame->ms, 1) +
           " ms late: this needs " + name + " at " + need_text + " ms (now " + budget_text +
           "). Run the strip it feeds late, raise " + name +
           ", or give its outputs their own latency group in Settings";
  // Only devices that are not linked get here, so `block` has been filled in and a smaller block
  // size is advice that applies.
  return blame->label + " adds " + fixed_number(blame->ms, 1) + " ms each way at its " +
         std::to_string(blame->block) + "-frame block: this needs " + name + " at " + need_text +
         " ms (now " + budget_text + "). Lower " + blame->label + "'s block size, raise " + name +
         ", or give its outputs their own latency group in Settings";
}

// For a caller that already has the changed state: nothing is copied or applied here, and `after`
// must be `state` with `delta` written into it.
std::optional<std::string> budget_check_after(const MixerState& state, const MixerState& after,
                                              const Command& command, const Delta& delta) {
  if (!moves_latency(state, delta)) return std::nullopt;
  const auto trouble = trouble_between(PlannedBefore::of(state), after, planned_latency(after));
  if (!trouble) return std::nullopt;
  return over_budget_text(*trouble, after, command);
}

// Applies the delta to a copy through `budget_trouble`, so `state` is left as it was whether or
// not the change is refused.
std::optional<std::string> budget_check(const MixerState& state, const Command& command,
                                        const Delta& delta) {
  const auto trouble = budget_trouble(state, delta);
  if (!trouble) return std::nullopt;
  return over_budget_text(*trouble, command);
}

}  // namespace proto
