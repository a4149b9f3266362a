// The latency model's figures of one strip and one route: the console's rate, a strip's
// host pipeline and chain, a tap's latency, a device's input latency and a route's delay. A
// model run is in latency_run.cpp, the kept latency in latency_kept.cpp.

#include "src/proto/rules/latency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/latency_steps.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

using namespace latency_steps;

namespace {

using strip_dsp::params::Stage;

// Narrows to 32 bits by holding at kMax rather than wrapping. It only works if the caller has done
// its arithmetic in 64 bits, since a product that already wrapped can't be told apart here.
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

// Gives the first place of the stage in the strip's order. The order may lack a stage, so callers
// must handle none.
std::optional<std::size_t> position(const Strip& strip, Stage stage) {
  for (std::size_t i = 0; i < strip.order.size(); ++i)
    if (strip.order[i] == stage) return i;
  return std::nullopt;
}

// Needs both stages in the order; with either missing the inserts count as ahead of the fader.
bool post_fader_inserts(const Strip& strip) {
  const auto ins = position(strip, Stage::Inserts);
  const auto fader = position(strip, Stage::Fader);
  return ins && fader && *ins > *fader;
}

std::uint32_t slot_latency(const MixerState& state, const Strip& strip, std::size_t slot,
                           const PluginIndex* ix) {
  if (slot >= strip.inserts.size() || !strip.inserts[slot]) return 0;
  const InsertKind& kind = *strip.inserts[slot];
  if (const auto* td = std::get_if<insert::TestDelay>(&kind)) return td->n;
  // With an index its answer is final and the plug-in list isn't searched; both ways must agree
  // for planned and kept figures to match.
  if (ix) return ix->get(strip.id, slot);
  if (slot > 255) return 0;
  for (const auto& p : state.plugins) {
    if (p.strip != strip.id || p.slot != slot) continue;
    // The first record for this strip and slot decides. A result other than Ok counts as 0, and
    // later records for the slot aren't looked at.
    if (const auto* ok = std::get_if<load_result::Ok>(&p.result)) return ok->info.latency;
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
  // Inserts behind the fader haven't run yet at these points, so the signal carries none of the
  // chain; otherwise it carries all of it.
  if (std::holds_alternative<tap::PreFader>(tap) || std::holds_alternative<tap::AfterAutomix>(tap))
    return post_fader_inserts(strip) ? 0 : chain;
  if (const auto* at = std::get_if<tap::AfterStage>(&tap)) {
    // Agrees with the position test below when both stages are in the order. With either missing,
    // this gives the whole chain where the test below gives 0.
    if (at->stage == Stage::Fader) return post_fader_inserts(strip) ? 0 : chain;
    const auto s = position(strip, at->stage);
    const auto ins = position(strip, Stage::Inserts);
    if (!s || !ins) return 0;
    // With Inserts at position 2, a tap after position 1 gives 0, and one after position 2 or 3
    // gives the whole chain.
    return *s >= *ins ? chain : 0;
  }
  return std::nullopt;
}

// The acting master wins over the configured device. Treat the view as borrowed from the state and
// don't keep it longer.
std::optional<std::string_view> clock_device(const MixerState& state) {
  if (state.acting_master) return std::string_view(*state.acting_master);
  if (state.device) return std::string_view(state.device->id);
  return std::nullopt;
}

}  // namespace

namespace latency_steps {

// A follower's output latency; none for the clock device or a device without a report.
std::uint32_t out_latency(const MixerState& state, std::string_view device) {
  // With no clock device the comparison is false for every name, so the device is then looked up
  // among the followers.
  if (clock_device(state) == device) return 0;
  for (const auto& s : state.secondary_states)
    if (s.id == device) return s.out_latency;
  return 0;
}

// Group 0 and indexes past the list use the main limiter; group g reads groups[g - 1]. At 48000, a
// look-ahead of 5 ms gives 240 samples, while 30 ms gives 1440 and is held at 1023.
std::uint32_t look_ahead(const MixerState& state, std::size_t group, std::uint32_t rate) {
  const Limiter& lim =
      group == 0 || group > state.groups.size() ? state.limiter : state.groups[group - 1].limiter;
  return std::min<std::uint32_t>(ms_to_samples(rate, lim.look_ms), 1023);
}

// None makes the callers use the strip's whole chain latency.
std::optional<Tap> send_tap(const Send& send) {
  if (const auto* pre = std::get_if<send::Pre>(&send)) return pre->tap;
  return std::nullopt;
}

}  // namespace latency_steps

std::uint32_t console_rate(const MixerState& state) {
  if (const auto* open = clock_open(state)) return open->rate;
  return 48000;
}

std::uint32_t ms_to_samples(std::uint32_t rate, double ms) {
  const double v = std::round(static_cast<double>(rate) * ms / 1000.0);
  // Written as a negated test so that NaN is caught too; converting NaN or a value out of range to
  // an integer is undefined, so both checks must come before the cast.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return kMax;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t late_allowance(const Late& late, std::uint32_t rate) {
  if (const auto* ms = std::get_if<late::Ms>(&late)) return ms_to_samples(rate, ms->ms);
  // An allowance this large swallows any arrival it is subtracted from.
  if (std::holds_alternative<late::Auto>(late)) return kMax;
  return 0;
}

std::uint32_t host_pipeline(const MixerState& state, const Strip& strip) {
  if (!has_insert(strip)) return 0;
  const auto* open = clock_open(state);
  if (!open || open->block < 1 || open->block > kMaxHostBlock) return 0;
  const std::uint64_t b = open->block;
  // The strip's own block wins over the console's, and the default comes last.
  const std::uint64_t pb = strip.plugin_block ? *strip.plugin_block
                           : state.block_size ? *state.block_size
                                              : kDefaultBlock;
  // Device blocks needed to fill one plug-in block, rounded up, then capped so that c blocks don't
  // exceed kMaxHostBlock. With b = 128 and pb = 512, k and c are 4 and the result is 128 * 7 =
  // 896. With pb = 100, k is 1 and the result is one block, 128.
  const std::uint64_t k = (pb + b - 1) / b;
  const std::uint64_t c = std::min<std::uint64_t>(k, kMaxHostBlock / b);
  // Reached only when the plug-in block is 0, which counts as a single device block.
  if (k == 0) return static_cast<std::uint32_t>(b);
  return sat(b * (2 * std::max<std::uint64_t>(c, 1) - 1));
}

std::uint32_t planned_slot_latency(const MixerState& state, const Strip& strip, std::size_t slot) {
  return slot_latency(state, strip, slot, nullptr);
}

namespace latency_steps {

std::uint32_t planned_chain_ix(const MixerState& state, const Strip& strip, const PluginIndex* ix) {
  return sat_add(host_pipeline(state, strip), slots_sum(state, strip, ix));
}

// A tap's latency, the strip's whole chain being `chain`.
std::uint32_t planned_tap_from(const MixerState& state, const Strip& strip, const Tap& tap,
                               std::uint32_t chain, const PluginIndex* ix) {
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  // Relies on common_tap having answered every other kind of tap. A new kind without a branch
  // there would make this get throw.
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  if (j >= strip.inserts.size()) return chain;
  const std::uint32_t p = host_pipeline(state, strip);
  // With no pipeline the slots aren't told apart: the tap gets the whole chain or nothing,
  // depending on the side of the fader the inserts are on.
  if (p == 0) return post_fader_inserts(strip) ? chain : 0;
  // The pipeline is counted once, then the slots up to and including j whose vst3() is set. With a
  // pipeline of 896 and such slots of 64 and 32, the tap after slot 0 gives 960 and after slot 1
  // gives 992.
  std::uint32_t sum = p;
  for (std::size_t i = 0; i <= j; ++i)
    if (strip.inserts[i] && strip.inserts[i]->vst3())
      sum = sat_add(sum, slot_latency(state, strip, i, ix));
  return sum;
}

std::uint32_t chain_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const PluginIndex* ix) {
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  if (p != 0) {
    // An expected pipeline with no chain reported counts alone, without the slots' latencies.
    if (!info) return p;
    if (info->host != 0) return sat_add(info->host, info->latency);
    return slots_sum(state, strip, ix);
  }
  // The state no longer has an insert but the running chain still reports slots, so its reported
  // figures keep counting.
  if (info && !has_insert(strip) && !info->after.empty() && info->host != 0)
    return sat_add(info->host, info->latency);
  return slots_sum(state, strip, ix);
}

std::uint32_t tap_in_from(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const Tap& tap, std::uint32_t chain) {
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  // The same condition under which chain_in_ix takes the reported figures, so tap and chain agree;
  // change both together. Each after entry is used as the total through slot j, not as one slot's
  // share, hence no summing.
  if (info && info->host != 0 && (p != 0 || (!has_insert(strip) && !info->after.empty())))
    return j < info->after.size() ? sat_add(info->host, info->after[j]) : chain;
  if (p != 0 && !info) return chain;
  return post_fader_inserts(strip) ? chain : 0;
}

}  // namespace latency_steps

namespace {

std::uint32_t planned_tap_ix(const MixerState& state, const Strip& strip, const Tap& tap,
                             const PluginIndex* ix) {
  return planned_tap_from(state, strip, tap, planned_chain_ix(state, strip, ix), ix);
}

std::uint32_t tap_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                        const Tap& tap, const PluginIndex* ix) {
  return tap_in_from(state, chains, strip, tap, chain_in_ix(state, chains, strip, ix));
}

}  // namespace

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
  // The clock device has no follower latency to look up, but a link's leeway below can still apply
  // to it.
  if (clock_device(state) != device) {
    for (const auto& s : state.secondary_states) {
      if (s.id != device) continue;
      lat = s.in_latency;
      break;
    }
  }
  if (const LinkConfig* l = link(state.links, device)) {
    std::uint32_t leeway = l->leeway;
    if (l->auto_) {
      const auto* open = clock_open(state);
      // Half a second of samples, multiplied in 64 bits so that a large rate can't wrap. The 24000
      // for a closed clock matches the 48000 that console_rate falls back to.
      leeway = open ? sat(std::uint64_t{open->rate} * 500 / 1000) : 24000;
    }
    // The leeway is a floor, not an addition: a reported 300 with a leeway of 1000 gives 1000.
    lat = std::max(lat, leeway);
  }
  return lat;
}

// The first group listing the port wins. The result is shifted by one because 0 stands for the
// main group, which also takes ports no group lists.
std::size_t output_group(const MixerState& state, const HwPort& port) {
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    for (const auto& [device, channel] : state.groups[g].outputs)
      if (device == port.device && channel == port.channel) return g + 1;
  return 0;
}

std::uint32_t source_latency(const MixerState& state, const Latency& lat, const Connection& c) {
  const auto arrived = [&](StripId id) -> std::uint32_t {
    const auto it = lat.arrival.find(id);
    return it == lat.arrival.end() ? 0 : it->second;
  };
  if (const auto* hw = std::get_if<source::Hw>(&c.from)) return in_latency(state, hw->port.device);
  if (const auto* sb = std::get_if<source::Solo>(&c.from)) return arrived(solo_pseudo_id(sb->bus));
  if (const auto* st = std::get_if<source::Strip>(&c.from)) {
    std::uint32_t v = 0;
    // A strip missing from the state adds no chain latency, and only its recorded arrival, if any,
    // counts.
    if (const Strip* s = find_strip(state.strips, st->id)) {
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
      const Strip* s = find_strip(state.strips, st->id);
      // A strip that may be late is aimed that much past the destination's arrival: arrival 800,
      // allowance 480 and source 1000 give a delay of 280. Auto is kept out because its kMax
      // allowance would saturate the target and become a huge delay.
      if (s && std::holds_alternative<late::Ms>(s->late))
        target = sat_add(target, late_allowance(s->late, console_rate(state)));
    }
    // A source already later than the target gets no delay; the unsigned subtraction would wrap
    // otherwise.
    return target > src ? target - src : 0;
  }
  const auto& port = std::get<dest::Hw>(c.to).port;
  const std::size_t r = output_group(state, port);
  // A group without a budget entry gets target 0, and so no delay.
  const std::uint32_t target = r < lat.budgets.size() ? lat.budgets[r].first : 0;
  // Everything the signal still meets or has met is taken off the budget: with a budget of 2000,
  // output latency 256, look-ahead 240 and source 1000, the delay is 504. Once the sum reaches the
  // budget the delay is 0.
  const std::uint32_t extra = sat_add(
      sat_add(out_latency(state, port.device), look_ahead(state, r, console_rate(state))), src);
  return target > extra ? target - extra : 0;
}

}  // namespace proto
