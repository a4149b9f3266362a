/*
 * Resolves device names to configured endpoints and links, and works out block sizes and followers
 * from the state. Names with a known prefix are matched by the number after it, while the user's
 * block choices and the clock device are matched by exact text. Returned pointers lead into the
 * caller's lists or state.
 */
#include "src/proto/rules/port_query_devices.hpp"

#include <limits>

#include "src/proto/rules/port_query.hpp"

namespace proto {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  // `substr` shortens to what is there, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::uint32_t> device_number(std::string_view device, std::string_view prefix) {
  if (!starts_with(device, prefix)) return std::nullopt;
  std::string_view rest = device.substr(prefix.size());
  // Only one plus is taken off: "++3" leaves "+3", which fails the digit check.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `n` small enough that the next multiplication by ten fits in
    // 64 bits, however long the text is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

const AoipConfig* endpoint(std::span<const AoipConfig> endpoints, std::string_view device) {
  // Comparing numbers lets "aoip:+3" and "aoip:003" both find id 3.
  const auto n = device_number(device, AoipConfig::kPrefix);
  if (!n) return nullptr;
  for (const auto& e : endpoints)
    if (e.id == *n) return &e;
  return nullptr;
}

const LinkConfig* link(std::span<const LinkConfig> links, std::string_view device) {
  const auto n = device_number(device, LinkConfig::kPrefix);
  if (!n) return nullptr;
  for (const auto& l : links)
    if (l.id == *n) return &l;
  return nullptr;
}

std::optional<std::uint32_t> block_for(const MixerState& state, std::string_view device) {
  for (const auto& [id, block] : state.device_blocks) {
    if (id != device) continue;
    if (const auto* frames = std::get_if<device_block::Frames>(&block)) return frames->frames;
    // An entry without a frame count also settles the matter: the device keeps its own block and
    // the console's is not tried.
    return std::nullopt;
  }
  if (starts_with(device, AoipConfig::kPrefix)) {
    const AoipConfig* e = endpoint(state.endpoints, device);
    if (!e || e->format != AoipFormat::Native) return std::nullopt;
    // Exact text decides here, so "aoip:+2" finds endpoint 2 but does not count as the clock
    // "aoip:2".
    const bool clocks = (state.device && state.device->id == device) ||
                        (state.acting_master && *state.acting_master == device);
    return clocks ? state.block_size : std::nullopt;
  }
  return state.block_size;
}

std::vector<std::pair<const DeviceInfo*, Clock>> followers(const MixerState& state) {
  std::vector<std::pair<const DeviceInfo*, Clock>> out;
  if (state.acting_master && state.device) out.emplace_back(&*state.device, Clock::DriftCorrected);
  for (const auto& s : state.secondaries)
    if (!state.acting_master || s.device.id != *state.acting_master)
      out.emplace_back(&s.device, s.clock);
  return out;
}

std::vector<std::pair<std::string, std::string>> beside_clock(const MixerState& state) {
  const auto clock = clock_device_id(state);
  std::vector<std::pair<std::string, std::string>> out;
  // Leaves out whatever bears the clock's id, be it the selected device or a follower. With no
  // clock device nothing is left out.
  const auto add = [&](const DeviceInfo& d) {
    if (clock && d.id == *clock) return;
    out.emplace_back(starts_with(d.id, LinkConfig::kPrefix) ? "Tessarine" : "Follower", d.name);
  };
  if (state.device) add(*state.device);
  for (const auto& s : state.secondaries) add(s.device);
  return out;
}

std::optional<std::vector<LinkConfig>> links_asked(std::span<const LinkConfig> links,
                                                   std::uint32_t id, std::uint32_t leeway,
                                                   bool automatic) {
  bool found = false;
  std::vector<LinkConfig> out(links.begin(), links.end());
  for (auto& l : out) {
    if (l.id != id) continue;
    found = true;
    l.auto_ = automatic;
    // In automatic mode the leeway asked for is ignored and the stored one stays, ready for when
    // the flag is turned off.
    if (!automatic) l.leeway = leeway;
  }
  if (!found) return std::nullopt;
  return out;
}

}  // namespace proto
