// Load-time repair of devices, network endpoints, links, aliases and remote preamps. A
// session may name another machine's devices or carry endpoints and links that the current
// validators refuse: what can be bounded is, what still fails its validator goes.

#include <numeric>
#include <set>
#include <unordered_set>

#include "src/proto/apply/repair_step.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/repair/repair_value.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto::repair {

namespace {

// Tells a link by the prefix of its device id alone; no configured link is looked up.
bool is_link(std::string_view device) {
  return device.starts_with(LinkConfig::kPrefix);
}

template <class Stream>
std::uint32_t channels_of(const std::vector<Stream>& streams) {
  // The 0u makes the sum run in 32 bits, so many streams together don't wrap at 16.
  return std::accumulate(streams.begin(), streams.end(), 0u,
                         [](std::uint32_t n, const Stream& s) { return n + s.channels; });
}

// What is left of a side's channels once its streams took theirs.
std::uint16_t room(std::uint32_t used, std::uint16_t limit) {
  // The test comes before the subtraction, which would wrap below zero: with a limit of 64, 10
  // used leave 54 and 70 used leave 0.
  return used > limit ? 0 : static_cast<std::uint16_t>(limit - used);
}

// An unset gain stays unset; a NaN or infinity is dropped; the rest is bounded.
bool repair_gain(std::optional<float>& gain) {
  if (!gain) return false;
  // Has to come before the clamp, which would turn a NaN into its fallback of 0 dB and so set a
  // gain nobody stored.
  if (!std::isfinite(*gain)) {
    gain.reset();
    return true;
  }
  return clamp_value(*gain, kMinPreampGainDb, kMaxLoadedPreampGainDb, 0.0f);
}

// Rounds up to a power of two, at least 8: 100 gives 128 and 128 stays. It needs n to be at most
// 2^31, past which p would wrap to 0 and the loop never end; bound_link passes no more than 1024.
std::uint32_t next_power_of_two(std::uint32_t n) {
  std::uint32_t p = 8;
  while (p < n) p *= 2;
  return p;
}

// The link within its bounds; true when any of them changed it.
bool bound_link(LinkConfig& l) {
  const LinkConfig before = l;
  l.ins = std::min(l.ins, kMaxLinkChannels);
  l.outs = std::min(l.outs, kMaxLinkChannels);
  l.leeway = std::clamp(l.leeway, kMinLinkLeeway, kMaxLinkLeeway);
  // Clamping first keeps the result in range, as 1024 is itself a power of two: 0 becomes 8, 100
  // becomes 128 and 5000 becomes 1024.
  l.period = next_power_of_two(std::clamp<std::uint32_t>(l.period, 8, 1024));
  cut_bytes(l.name, kLinkNameBytes);
  // An overlong network is emptied, whereas the name above is shortened.
  if (l.network.size() > kLinkNetworkBytes) l.network.clear();
  return !(l == before);
}

// Logs one line in the form "network endpoint dropped endpoint=7 why=<reason>".
void say(const LogSink& log, std::string_view what, std::string_view field, std::uint32_t id,
         std::string_view why) {
  // sanitize passes an empty sink by default, so there may be nothing to call.
  if (!log) return;
  std::string line(what);
  line += ' ';
  line += field;
  line += '=';
  line += std::to_string(id);
  line += " why=";
  line += why;
  log(line);
}

}  // namespace

std::size_t clock_device(MixerState& state, const LogSink&) {
  // A link is never the clock device.
  if (!state.device || !is_link(state.device->id)) return 0;
  // The followers step runs after this one, finds no clock device and then clears the secondaries
  // too.
  state.device.reset();
  return 1;
}

std::size_t followers(MixerState& state, const LogSink&) {
  // Without a clock device there is nothing to follow, so all secondaries go and each counts as a
  // repair.
  if (!state.device) {
    const std::size_t n = state.secondaries.size();
    state.secondaries.clear();
    return n;
  }
  const std::string& clock = state.device->id;
  std::unordered_set<std::string> seen;
  std::size_t repairs = keep_if(state.secondaries, [&](const Secondary& s, const auto&) {
    const auto& id = s.device.id;
    // The insert comes last, so only an id that passed the other tests is marked as seen. Of
    // repeated ids the first stays.
    return id.size() <= kDeviceIdBytes && id != clock && seen.insert(id).second;
  });
  // Cut after the repeats are gone, so that they don't use up places in the list.
  repairs += cut_list(state.secondaries, kMaxSecondaries);
  // Shortened names are not added to the count.
  for (auto& s : state.secondaries) cut_chars(s.device.name, kDeviceNameChars);
  return repairs;
}

std::size_t backup_clock(MixerState& state, const LogSink&) {
  if (!state.backup_clock) return 0;
  const std::string& id = *state.backup_clock;
  const bool follower = std::any_of(state.secondaries.begin(), state.secondaries.end(),
                                    [&](const Secondary& s) { return s.device.id == id; });
  // The backup has to be one of the followers and not a link. As followers runs earlier, a backup
  // whose follower was dropped there is cleared here.
  if (!is_link(id) && follower) return 0;
  state.backup_clock.reset();
  return 1;
}

// Rebuilds the list one endpoint at a time, so a failed check concerns the endpoint just added,
// seen beside those already kept. A failing endpoint gets two chances, first with fewer native
// channels and then with none, before it is dropped.
std::size_t endpoints(MixerState& state, const LogSink& log) {
  std::size_t repairs = 0;
  for (auto& e : state.endpoints) repairs += e.cap_labels();
  auto old = std::move(state.endpoints);
  // A moved-from vector has no specified content, so it is cleared before being filled again.
  state.endpoints.clear();
  for (auto& e : old) {
    state.endpoints.push_back(std::move(e));
    auto why = check_endpoints(state.endpoints);
    if (!why) continue;
    // Counted once here, whichever of the attempts below settles it.
    ++repairs;
    AoipConfig& added = state.endpoints.back();
    // Streams keep their channels and the native ones get what is left: with a limit of 64 and 40
    // taken by receives, at most 24 stay.
    added.native_rx =
        std::min(added.native_rx, room(channels_of(added.receives), kMaxEndpointRxChannels));
    added.native_tx =
        std::min(added.native_tx, room(channels_of(added.transmits), kMaxEndpointTxChannels));
    added.cap_labels();
    why = check_endpoints(state.endpoints);
    if (!why) continue;
    added.native_tx = 0;
    added.native_rx = 0;
    added.cap_labels();
    why = check_endpoints(state.endpoints);
    if (!why) continue;
    // Logged before pop_back, which ends the life of the endpoint that added refers to.
    say(log, "network endpoint dropped", "endpoint", added.id, *why);
    state.endpoints.pop_back();
  }
  return repairs;
}

std::size_t links(MixerState& state, const LogSink& log) {
  std::size_t repairs = 0;
  auto old = std::move(state.links);
  state.links.clear();
  for (auto& l : old) {
    // Bounded before the check, so a link is dropped only for what bounding can't mend. One that
    // is changed and then dropped counts twice.
    repairs += bound_link(l);
    state.links.push_back(std::move(l));
    const auto why = check_links(state.links);
    if (!why) continue;
    ++repairs;
    // Reads the id from the list, since l has been moved from.
    say(log, "Tessarine device dropped", "link", state.links.back().id, *why);
    state.links.pop_back();
  }
  return repairs;
}

std::size_t device_blocks(MixerState& state, const LogSink&) {
  std::unordered_set<std::string> seen;
  std::size_t repairs =
      keep_if(state.device_blocks, [&](const DeviceBlockPair& entry, const auto&) {
        const auto& [device, block] = entry;
        if (device.size() > kDeviceIdBytes) return false;
        if (const auto* f = std::get_if<device_block::Frames>(&block);
            f && (f->frames < kMinBlock || f->frames > kMaxBlock)) {
          // Network endpoints run blocks of their own sizes, some below 16 frames.
          const AoipConfig* e = find_endpoint(state.endpoints, device);
          // Relies on the endpoints step having run: a size outside the usual range stands only if
          // the device is an endpoint still in the list and accepts it.
          if (!e || !network_block_ok(*e, f->frames)) return false;
        }
        // Reached only by valid entries, so a bad entry for a device doesn't shut out a good one
        // after it.
        return seen.insert(device).second;
      });
  repairs += cut_list(state.device_blocks, kMaxDeviceBlocks);
  return repairs;
}

std::size_t aliases(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  auto old = std::move(state.aliases);
  state.aliases.clear();
  for (auto& a : old) {
    repairs += cut_chars(a.name, kAliasNameChars);
    state.aliases.push_back(std::move(a));
    // A result means the check refuses the list with this alias in it. It sees the shortened name,
    // so what it accepts is what is stored.
    if (!check_aliases(state.aliases)) continue;
    state.aliases.pop_back();
    ++repairs;
  }
  return repairs;
}

std::size_t preamp_links(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  auto old = std::move(state.preamp_links);
  state.preamp_links.clear();
  for (auto& l : old) {
    state.preamp_links.push_back(std::move(l));
    // Judged against the aliases as the previous step left them, so the two steps can't be
    // swapped.
    if (!check_preamp_links(state.preamp_links, state.aliases)) continue;
    state.preamp_links.pop_back();
    ++repairs;
  }
  return repairs;
}

std::size_t port_preamps(MixerState& state, const LogSink&) {
  std::set<std::pair<std::string, std::uint16_t>> seen;
  std::size_t repairs = 0;
  // Kept in a variable of its own because the lambda raises repairs while keep_if runs; a single
  // sum could read repairs too early.
  const std::size_t dropped =
      keep_if(state.preamp_values, [&](PreampValue& entry, const auto& kept) {
        auto& [port, saved] = entry;
        if (kept.size() >= kMaxPreampValues || port.device.size() > kDeviceIdBytes) return false;
        // The key leaves out the width, so a stereo and a mono entry on the same channel are
        // repeats and the first stays.
        if (!seen.insert({port.device, port.channel}).second) return false;
        if (port.width == Width::Stereo) {
          port.width = Width::Mono;
          ++repairs;
        }
        repairs += repair_gain(saved.gain_db);
        return true;
      });
  return repairs + dropped;
}

std::size_t slot_preamps(MixerState& state, const LogSink&) {
  std::unordered_set<StripId> strips;
  for (const auto& s : state.strips) strips.insert(s.id);
  std::set<std::pair<StripId, InputSlot>> seen;
  return keep_if(state.slot_preamps, [&](SlotPreamps& entry, const auto& kept) {
    auto& [strip, slot, saved] = entry;
    // Each entry must hold one or two saved preamps, and the size cap counts only entries kept so
    // far.
    if (kept.size() >= kMaxPreampValues || saved.empty() || saved.size() > 2) return false;
    if (!strips.contains(strip) || !seen.insert({strip, slot}).second) return false;
    // Mended gains are not counted here, unlike in port_preamps; the result is the number of
    // entries dropped.
    for (auto& s : saved) repair_gain(s.gain_db);
    return true;
  });
}

std::size_t device_names(MixerState& state, const LogSink&) {
  rename_in_use(state);
  // Renaming is not counted as a repair, so sanitize can return 0 even though this step ran over
  // the names.
  return 0;
}

}  // namespace proto::repair
