// The latency model over one state: arrival of every strip and solo bus, budgets left per
// delay group and per output route, and the alignment delays of routes.

#include "src/proto/latency.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/port_query_devices.hpp"
#include "src/proto/signal_flow.hpp"

namespace proto {

namespace {

using strip_dsp::params::Stage;

// The ceiling at which sample counts stick instead of wrapping. It also serves as the boundless
// allowance of late::Auto.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Comparing a with kMax - b keeps the test itself from wrapping: for a = 4294967290 and b = 10 the
// limit is 4294967285, so the sum sticks at kMax rather than becoming 4.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint32_t sat(std::uint64_t v) {
  return v > kMax ? kMax : static_cast<std::uint32_t>(v);
}

const device_state::Open* clock_open(const MixerState& state) {
  return open_of(state.device_state);
}

bool has_insert(const Strip& strip) {
  return std::any_of(strip.inserts.begin(), strip.inserts.end(),
                     [](const auto& slot) { return slot.has_value(); });
}

std::optional<std::size_t> position(const Strip& strip, Stage stage) {
  for (std::size_t i = 0; i < strip.order.size(); ++i)
    if (strip.order[i] == stage) return i;
  return std::nullopt;
}

// False as well when either stage is absent from the order, so such a strip is treated as having
// its inserts ahead of the fader.
bool post_fader_inserts(const Strip& strip) {
  const auto ins = position(strip, Stage::Inserts);
  const auto fader = position(strip, Stage::Fader);
  return ins && fader && *ins > *fader;
}

// The first load result of each (strip, slot), so a model run looks each up once.
class PluginIndex {
 public:
  explicit PluginIndex(const MixerState& state) {
    for (const auto& p : state.plugins) {
      const auto* ok = std::get_if<load_result::Ok>(&p.result);
      // emplace keeps the first entry of a key, which matches the scan in slot_latency. A first
      // result that is not Ok stores 0, and a later Ok for the same slot does not replace it.
      map_.emplace(key(p.strip, p.slot), ok ? ok->info.latency : 0);
    }
  }
  std::uint32_t get(StripId strip, std::size_t slot) const {
    // The key has room for 8 bits of slot; without this test slot 256 would narrow to 0 and read
    // the latency of slot 0.
    if (slot > 255) return 0;
    const auto it = map_.find(key(strip, static_cast<std::uint8_t>(slot)));
    return it == map_.end() ? 0 : it->second;
  }

 private:
  static std::uint64_t key(StripId strip, std::uint8_t slot) {
    // The strip is widened before the shift so that no high bits are lost: strip 3, slot 2 gives 3
    // * 256 + 2 = 770.
    return (std::uint64_t{strip.value} << 8) | slot;
  }
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

// An empty slot or one past the end counts 0, and a test delay answers with its own length without
// a look at the plug-ins. With ix null the plug-in list is scanned instead; both ways must give
// the same number.
std::uint32_t slot_latency(const MixerState& state, const Strip& strip, std::size_t slot,
                           const PluginIndex* ix) {
  if (slot >= strip.inserts.size() || !strip.inserts[slot]) return 0;
  const InsertKind& kind = *strip.inserts[slot];
  if (const auto* td = std::get_if<insert::TestDelay>(&kind)) return td->n;
  if (ix) return ix->get(strip.id, slot);
  if (slot > 255) return 0;
  for (const auto& p : state.plugins) {
    if (p.strip != strip.id || p.slot != slot) continue;
    if (const auto* ok = std::get_if<load_result::Ok>(&p.result)) return ok->info.latency;
    // The first matching entry decides even when its load failed, just as in PluginIndex.
    return 0;
  }
  return 0;
}

std::uint32_t slots_sum(const MixerState& state, const Strip& strip, const PluginIndex* ix) {
  std::uint32_t sum = 0;
  for (std::size_t j = 0; j < strip.inserts.size(); ++j)
    sum = sat_add(sum, slot_latency(state, strip, j, ix));
  return sum;
}

// Tap points that do not depend on how the chain is counted; none for AfterInsert.
std::optional<std::uint32_t> common_tap(const Strip& strip, const Tap& tap, std::uint32_t chain) {
  if (std::holds_alternative<tap::Input>(tap)) return 0;
  // With the inserts behind the fader, the signal at these taps has not been through the chain yet
  // and carries none of its latency.
  if (std::holds_alternative<tap::PreFader>(tap) || std::holds_alternative<tap::AfterAutomix>(tap))
    return post_fader_inserts(strip) ? 0 : chain;
  if (const auto* at = std::get_if<tap::AfterStage>(&tap)) {
    // The fader is asked apart from the other stages: if Inserts is missing from the order, this
    // yields the chain, where the rule below yields 0.
    if (at->stage == Stage::Fader) return post_fader_inserts(strip) ? 0 : chain;
    const auto s = position(strip, at->stage);
    const auto ins = position(strip, Stage::Inserts);
    if (!s || !ins) return 0;
    // A tap on the Inserts stage itself already includes the chain. With Inserts at position 2, a
    // stage at 3 also gives the chain and one at 1 gives 0.
    return *s >= *ins ? chain : 0;
  }
  return std::nullopt;
}

const Strip* find_strip(const MixerState& state, StripId id) {
  for (const auto& s : state.strips)
    if (s.id == id) return &s;
  return nullptr;
}

// An acting master takes precedence over the configured device. The view points into the state, so
// it must not outlive it.
std::optional<std::string_view> clock_device(const MixerState& state) {
  if (state.acting_master) return std::string_view(*state.acting_master);
  if (state.device) return std::string_view(state.device->id);
  return std::nullopt;
}

// A follower's output latency; none for the clock device or a device without a report.
std::uint32_t out_latency(const MixerState& state, std::string_view device) {
  if (clock_device(state) == device) return 0;
  for (const auto& s : state.secondary_states)
    if (s.id == device) return s.out_latency;
  return 0;
}

// Group 0 is the main limiter and group g reads groups[g - 1]; a number past the end falls back to
// the main one. The result is capped at 1023 samples: at 48000, 5 ms gives 240, while 30 ms would
// be 1440 and gives 1023.
std::uint32_t look_ahead(const MixerState& state, std::size_t group, std::uint32_t rate) {
  const Limiter& lim =
      group == 0 || group > state.groups.size() ? state.limiter : state.groups[group - 1].limiter;
  return std::min<std::uint32_t>(ms_to_samples(rate, lim.look_ms), 1023);
}

std::optional<Tap> send_tap(const Send& send) {
  if (const auto* pre = std::get_if<send::Pre>(&send)) return pre->tap;
  return std::nullopt;
}

// Memoised arrivals of one model run. A strip already on the walk arrives at 0 for the
// path that loops back to it, so routing loops end.
class Model {
 public:
  Model(const MixerState& state, const ChainFn& chain, Latency& out)
      : state_(state), chain_(chain), out_(out), rate_(console_rate(state)) {
    // emplace keeps the first strip of a duplicated id, the same one find_strip returns.
    for (const auto& s : state.strips) strips_.emplace(s.id, &s);
    for (const auto& c : state.connections)
      if (const auto* to = std::get_if<dest::Strip>(&c.to)) inputs_[to->id].push_back(&c);
  }

  // Must run before the first arrival. With solo buses it fills fed_, which members() leaves out;
  // without them it enters each bus as already arrived at 0, so the walk never expands a bus.
  void prepare(bool solo_buses) {
    if (solo_buses) fed_ = fed_by_solo(state_);
    if (!solo_buses)
      for (std::uint8_t b = 0; b <= taking_part(); ++b) out_.arrival[solo_pseudo_id(b)] = 0;
  }

  std::uint8_t taking_part() const {
    return static_cast<std::uint8_t>(
        std::min<std::size_t>(kMaxSoloBusNumber, state_.solo_buses.size()));
  }

  // Walks the sources with a stack of its own, so a long chain of strips needs no deep
  // recursion; each id is computed once its sources are.
  std::uint32_t arrival(StripId id) {
    if (const auto it = out_.arrival.find(id); it != out_.arrival.end()) return it->second;
    struct Frame {
      StripId id;
      bool expanded = false;
    };
    std::vector<Frame> stack{{id}};
    while (!stack.empty()) {
      const StripId top = stack.back().id;
      // Two strips can push the same source before it is computed. The second copy is dropped here
      // once the first has its value.
      if (out_.arrival.count(top)) {
        stack.pop_back();
        continue;
      }
      // An id is visited twice: first to push its sources, then, when they are done, to compute
      // its value. Sources already in walking_ are not pushed, which is what ends a loop. Pushing
      // in reverse puts the first source on top, so sources are walked in connection order.
      if (!stack.back().expanded) {
        stack.back().expanded = true;
        walking_.insert(top);
        const std::vector<StripId> before = sources(top);
        for (auto it = before.rbegin(); it != before.rend(); ++it)
          if (!out_.arrival.count(*it) && !walking_.count(*it)) stack.push_back({*it});
        continue;
      }
      // Ids from kSoloIdBase up stand for solo buses, with the bus number as the bitwise
      // complement: 4294967295 is bus 0 and 4294967293 is bus 2.
      const std::uint32_t value =
          top.value >= kSoloIdBase ? bus_arrival(~top.value) : strip_arrival(top);
      walking_.erase(top);
      out_.arrival[top] = value;
      stack.pop_back();
    }
    return out_.arrival[id];
  }

  std::uint32_t solo(std::uint8_t bus) {
    if (bus > taking_part()) return 0;
    return arrival(solo_pseudo_id(bus));
  }

  // The chain latency of a strip that may not exist, whole or at a tap.
  std::uint32_t f(StripId id, const std::optional<Tap>& tap) {
    const Strip* s = strip(id);
    if (!s) return 0;
    // Only the whole chain is kept in whole_, since a tapped value depends on the tap as well as
    // the strip.
    if (tap) return chain_(*s, tap);
    const auto it = whole_.find(id);
    if (it != whole_.end()) return it->second;
    return whole_[id] = chain_(*s, std::nullopt);
  }

  const Strip* strip(StripId id) const {
    const auto it = strips_.find(id);
    return it == strips_.end() ? nullptr : it->second;
  }

  std::uint32_t rate() const { return rate_; }

 private:
  // What an id's arrival waits for: source strips and solo buses, or a bus's members.
  std::vector<StripId> sources(StripId id) const {
    std::vector<StripId> out;
    if (id.value >= kSoloIdBase) {
      for (const Strip* m : members(~id.value)) out.push_back(m->id);
      return out;
    }
    const auto it = inputs_.find(id);
    if (it == inputs_.end()) return out;
    for (const Connection* c : it->second) {
      // Buses that do not take part are not waited for; strip_arrival counts them as 0 in the same
      // way.
      if (const auto* sb = std::get_if<source::Solo>(&c->from); sb && sb->bus <= taking_part())
        out.push_back(solo_pseudo_id(sb->bus));
      if (const auto* st = std::get_if<source::Strip>(&c->from)) out.push_back(st->id);
    }
    return out;
  }

  // A source's arrival once computed; one still on the walk closes a loop and counts 0.
  std::uint32_t known(StripId id) const {
    const auto it = out_.arrival.find(id);
    return it == out_.arrival.end() ? 0 : it->second;
  }

  // The latest source sets the arrival, each first reduced by what it may be late, down to 0 at
  // the least. A strip source with chain 100 and arrival 64 comes to 164; a lateness of 1 ms at
  // 48000 takes off 48 and leaves 116, which beats a hardware input at 64. No inputs gives 0.
  std::uint32_t strip_arrival(StripId id) {
    const auto it = inputs_.find(id);
    if (it == inputs_.end()) return 0;
    std::uint32_t best = 0;
    for (const Connection* c : it->second) {
      std::uint32_t g = 0;
      std::uint32_t allowance = 0;
      if (const auto* hw = std::get_if<source::Hw>(&c->from)) {
        g = in_latency(state_, hw->port.device);
      } else if (const auto* sb = std::get_if<source::Solo>(&c->from)) {
        g = sb->bus <= taking_part() ? known(solo_pseudo_id(sb->bus)) : 0;
      } else if (const auto* st = std::get_if<source::Strip>(&c->from)) {
        g = sat_add(f(st->id, send_tap(st->send)), known(st->id));
        if (const Strip* src = strip(st->id)) allowance = late_allowance(src->late, rate_);
      }
      best = std::max(best, g > allowance ? g - allowance : 0);
    }
    return best;
  }

  // Bus 0 is state.solo and bus n is solo_buses[n - 1]. A strip belongs if it lists the bus or is
  // the one the bus follows, but not if it is in fed_, has edits set or has a lateness other than
  // Off. sources() and bus_arrival() both rely on this list, so the walk computes exactly the
  // members the bus then reads.
  std::vector<const Strip*> members(std::uint32_t bus) const {
    std::vector<const Strip*> out;
    if (bus > taking_part()) return out;
    const SoloBus& sb = bus == 0 ? state_.solo : state_.solo_buses[bus - 1];
    for (const auto& s : state_.strips) {
      const bool listed = std::find(s.solo_to.begin(), s.solo_to.end(), bus) != s.solo_to.end();
      if (!listed && sb.follow != s.id) continue;
      if (fed_.count(s.id) || s.edits || !std::holds_alternative<late::Off>(s.late)) continue;
      out.push_back(&s);
    }
    return out;
  }

  // The bus waits for its slowest member, counted after that member's whole chain; a bus without
  // members arrives at 0.
  std::uint32_t bus_arrival(std::uint32_t bus) {
    std::uint32_t best = 0;
    for (const Strip* m : members(bus))
      best = std::max(best, sat_add(known(m->id), f(m->id, std::nullopt)));
    return best;
  }

  // The model holds references and pointers into the state, the chain function and the result, so
  // all three must outlive it and the state's strips and connections must not move meanwhile.
  const MixerState& state_;
  const ChainFn& chain_;
  Latency& out_;
  std::uint32_t rate_;
  std::unordered_map<StripId, const Strip*> strips_;
  std::unordered_map<StripId, std::vector<const Connection*>> inputs_;
  std::unordered_map<StripId, std::uint32_t> whole_;
  StripSet fed_;
  // Ids whose sources have been pushed but whose own value is not computed yet.
  std::set<StripId> walking_;
};

}  // namespace

std::uint32_t console_rate(const MixerState& state) {
  if (const auto* open = clock_open(state)) return open->rate;
  return 48000;
}

// The negated test sends NaN to 0 along with zero and negative values, and the upper test is
// needed because converting a double that does not fit is undefined. At 44100, 1.5 ms is 66.15 and
// rounds to 66.
std::uint32_t ms_to_samples(std::uint32_t rate, double ms) {
  const double v = std::round(static_cast<double>(rate) * ms / 1000.0);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return kMax;
  return static_cast<std::uint32_t>(v);
}

// late::Auto has no bound: subtracting kMax in strip_arrival brings any source to 0, so it never
// holds its target back.
std::uint32_t late_allowance(const Late& late, std::uint32_t rate) {
  if (const auto* ms = std::get_if<late::Ms>(&late)) return ms_to_samples(rate, ms->ms);
  if (std::holds_alternative<late::Auto>(late)) return kMax;
  return 0;
}

std::uint32_t host_pipeline(const MixerState& state, const Strip& strip) {
  if (!has_insert(strip)) return 0;
  const auto* open = clock_open(state);
  // The range also guards the divisions below against a block of 0.
  if (!open || open->block < 1 || open->block > 1024) return 0;
  const std::uint64_t b = open->block;
  // The strip's own plug-in block wins over the console's, with 32 as the last resort.
  const std::uint64_t pb = strip.plugin_block ? *strip.plugin_block
                           : state.block_size ? *state.block_size
                                              : 32;
  // k is the plug-in block in device blocks, rounded up, and c caps it at 1024 samples' worth. A
  // device block of 64 with a plug-in block of 256 gives k = 4, c = 4 and 64 * 7 = 448 samples;
  // with a plug-in block of 32 it is one block, 64.
  const std::uint64_t k = (pb + b - 1) / b;
  const std::uint64_t c = std::min<std::uint64_t>(k, 1024 / b);
  if (k == 0) return static_cast<std::uint32_t>(b);
  return sat(b * (2 * std::max<std::uint64_t>(c, 1) - 1));
}

std::uint32_t planned_slot_latency(const MixerState& state, const Strip& strip, std::size_t slot) {
  return slot_latency(state, strip, slot, nullptr);
}

namespace {

std::uint32_t planned_chain_ix(const MixerState& state, const Strip& strip, const PluginIndex* ix) {
  return sat_add(host_pipeline(state, strip), slots_sum(state, strip, ix));
}

std::uint32_t planned_tap_ix(const MixerState& state, const Strip& strip, const Tap& tap,
                             const PluginIndex* ix) {
  const std::uint32_t chain = planned_chain_ix(state, strip, ix);
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  // common_tap returns none only for AfterInsert. A new kind of tap has to be handled there first,
  // or this get throws.
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  if (j >= strip.inserts.size()) return chain;
  const std::uint32_t p = host_pipeline(state, strip);
  if (p == 0) return post_fader_inserts(strip) ? chain : 0;
  // Counts the pipeline plus the VST3 slots up to and including j. With a pipeline of 448, a VST3
  // of 100 in slot 0 and no VST3 in slot 1, a tap after either slot gives 548.
  std::uint32_t sum = p;
  for (std::size_t i = 0; i <= j; ++i)
    if (strip.inserts[i] && strip.inserts[i]->vst3())
      sum = sat_add(sum, slot_latency(state, strip, i, ix));
  return sum;
}

// A chain report with a nonzero host part takes the place of the estimate. With a pipeline but no
// report only the pipeline counts; with a report whose host is 0, only the slots count.
std::uint32_t chain_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const PluginIndex* ix) {
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  if (p != 0) {
    if (!info) return p;
    if (info->host != 0) return sat_add(info->host, info->latency);
    return slots_sum(state, strip, ix);
  }
  // A strip without inserts can still have a report with entries in after; its figures are used
  // then too.
  if (info && !has_insert(strip) && !info->after.empty() && info->host != 0)
    return sat_add(info->host, info->latency);
  return slots_sum(state, strip, ix);
}

std::uint32_t tap_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                        const Tap& tap, const PluginIndex* ix) {
  const std::uint32_t chain = chain_in_ix(state, chains, strip, ix);
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  // The same cases in which chain_in_ix takes the report, so tap and chain stay on one footing. A
  // slot beyond the reported ones gets the whole chain.
  if (info && info->host != 0 && (p != 0 || (!has_insert(strip) && !info->after.empty())))
    return j < info->after.size() ? sat_add(info->host, info->after[j]) : chain;
  if (p != 0 && !info) return chain;
  return post_fader_inserts(strip) ? chain : 0;
}

}  // namespace

// This and the three functions below pass no index, so each plug-in slot costs a scan of the list;
// whole model runs build a PluginIndex instead.
std::uint32_t planned_chain(const MixerState& state, const Strip& strip) {
  return planned_chain_ix(state, strip, nullptr);
}

std::uint32_t planned_tap_latency(const MixerState& state, const Strip& strip, const Tap& tap) {
  return planned_tap_ix(state, strip, tap, nullptr);
}

std::uint32_t chain_in(const MixerState& state, const ChainList& chains, const Strip& strip) {
  return chain_in_ix(state, chains, strip, nullptr);
}

std::uint32_t tap_latency_in(const MixerState& state, const ChainList& chains, const Strip& strip,
                             const Tap& tap) {
  return tap_in_ix(state, chains, strip, tap, nullptr);
}

std::uint32_t in_latency(const MixerState& state, std::string_view device) {
  std::uint32_t lat = 0;
  if (clock_device(state) != device) {
    for (const auto& s : state.secondary_states) {
      if (s.id != device) continue;
      lat = s.in_latency;
      break;
    }
  }
  // A link sets a floor under the reported latency, for the clock device as well. Automatic leeway
  // is half a second at the open rate, so 24000 samples at 48000, the same figure used with no
  // device open.
  if (const LinkConfig* l = link(state.links, device)) {
    std::uint32_t leeway = l->leeway;
    if (l->auto_) {
      const auto* open = clock_open(state);
      leeway = open ? sat(std::uint64_t{open->rate} * 500 / 1000) : 24000;
    }
    lat = std::max(lat, leeway);
  }
  return lat;
}

// The result is an index into Latency::budgets: 0 for the main budget, g + 1 for groups[g]. The
// first group that lists the port wins.
std::size_t output_group(const MixerState& state, const HwPort& port) {
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    for (const auto& [device, channel] : state.groups[g].outputs)
      if (device == port.device && channel == port.channel) return g + 1;
  return 0;
}

Latency latency_with(const MixerState& state, const ChainFn& chain, bool solo_buses) {
  Latency out;
  Model model(state, chain, out);
  model.prepare(solo_buses);
  // Within a routing loop the values depend on which strip is asked first, so the order of
  // state.strips decides where a loop is cut.
  for (const auto& s : state.strips) model.arrival(s.id);
  for (std::uint8_t b = 0; b <= model.taking_part(); ++b) model.solo(b);

  const std::uint32_t rate = model.rate();
  // The main budget goes in first and the groups follow in order, to match output_group. Each
  // slack starts at the full budget, which is what a group without routes keeps.
  out.budgets.emplace_back(ms_to_samples(rate, state.budget.ms), 0);
  for (const auto& g : state.groups) out.budgets.emplace_back(ms_to_samples(rate, g.budget.ms), 0);
  for (auto& [budget, slack] : out.budgets) slack = budget;

  for (const auto& c : state.connections) {
    const auto* hw = std::get_if<dest::Hw>(&c.to);
    if (!hw) continue;
    const std::size_t r = output_group(state, hw->port);
    std::uint32_t v = 0;
    if (const auto* src = std::get_if<source::Hw>(&c.from)) {
      v = in_latency(state, src->port.device);
    } else if (const auto* sb = std::get_if<source::Solo>(&c.from)) {
      v = model.solo(sb->bus);
    } else if (const auto* st = std::get_if<source::Strip>(&c.from)) {
      v = sat_add(model.f(st->id, send_tap(st->send)), model.arrival(st->id));
    }
    // Signed 64-bit arithmetic lets an overrun show as a negative slack. A budget of 480 less 64
    // output latency, 300 at the source and 48 look-ahead leaves 68; with 400 at the source it is
    // -32.
    const std::int64_t slack = static_cast<std::int64_t>(out.budgets[r].first) -
                               out_latency(state, hw->port.device) - v - look_ahead(state, r, rate);
    out.budgets[r].second = std::min(out.budgets[r].second, slack);
    out.edges[c.id] = {r, slack};
  }
  out.worst = out.budgets.front().second;
  for (const auto& b : out.budgets) out.worst = std::min(out.worst, b.second);
  return out;
}

Latency latency(const MixerState& state) {
  return latency_with_chains(state, state.chains);
}

Latency latency_with_chains(const MixerState& state, const ChainList& chains) {
  const PluginIndex ix(state);
  const ChainFn f = [&](const Strip& s, const std::optional<Tap>& tap) {
    return tap ? tap_in_ix(state, chains, s, *tap, &ix) : chain_in_ix(state, chains, s, &ix);
  };
  return latency_with(state, f, true);
}

// Leaves the chain reports aside and enters solo buses at 0, so the result rests on settings and
// plug-in latencies alone.
Latency planned_latency(const MixerState& state) {
  const PluginIndex ix(state);
  const ChainFn f = [&](const Strip& s, const std::optional<Tap>& tap) {
    return tap ? planned_tap_ix(state, s, *tap, &ix) : planned_chain_ix(state, s, &ix);
  };
  return latency_with(state, f, false);
}

// Chains are read from state.chains, so the figures agree only with a lat computed from this same
// state and those chains. Ids without an arrival count as 0.
std::uint32_t source_latency(const MixerState& state, const Latency& lat, const Connection& c) {
  const auto arrived = [&](StripId id) -> std::uint32_t {
    const auto it = lat.arrival.find(id);
    return it == lat.arrival.end() ? 0 : it->second;
  };
  if (const auto* hw = std::get_if<source::Hw>(&c.from)) return in_latency(state, hw->port.device);
  if (const auto* sb = std::get_if<source::Solo>(&c.from)) return arrived(solo_pseudo_id(sb->bus));
  if (const auto* st = std::get_if<source::Strip>(&c.from)) {
    std::uint32_t v = 0;
    if (const Strip* s = find_strip(state, st->id)) {
      const auto tap = send_tap(st->send);
      v = tap ? tap_latency_in(state, state.chains, *s, *tap) : chain_in(state, state.chains, *s);
    }
    return sat_add(v, arrived(st->id));
  }
  return 0;
}

std::uint32_t edge_delay(const MixerState& state, const Latency& lat, const Connection& c) {
  const std::uint32_t src = source_latency(state, lat, c);
  if (const auto* to = std::get_if<dest::Strip>(&c.to)) {
    const auto it = lat.arrival.find(to->id);
    std::uint32_t target = it == lat.arrival.end() ? 0 : it->second;
    if (const auto* st = std::get_if<source::Strip>(&c.from)) {
      const Strip* s = find_strip(state, st->id);
      // Gives back the lateness that strip_arrival took off. With a target of 116, 48 of lateness
      // and a source at 164 the delay is 0, while a hardware input at 64 waits 52. late::Auto is
      // left out, as its kMax would become an enormous delay.
      if (s && std::holds_alternative<late::Ms>(s->late))
        target = sat_add(target, late_allowance(s->late, console_rate(state)));
    }
    return target > src ? target - src : 0;
  }
  const auto& port = std::get<dest::Hw>(c.to).port;
  const std::size_t r = output_group(state, port);
  const std::uint32_t target = r < lat.budgets.size() ? lat.budgets[r].first : 0;
  const std::uint32_t extra = sat_add(
      sat_add(out_latency(state, port.device), look_ahead(state, r, console_rate(state))), src);
  // Pads the route so that it uses up its budget: 480 - (64 + 48 + 300) = 68 samples. A route
  // already over budget gets no delay.
  return target > extra ? target - extra : 0;
}

}  // namespace proto
