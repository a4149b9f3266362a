/*
 * Turns block sizes, measured costs and environment text into placement choices, keeping no state
 * between calls. A chain's cost is scaled to one plug-in period by chain_cost, can be judged
 * against that period by heavy, and is weighed by choose_process, which gives a process number or
 * none. stagger_offset picks the phase of a gathering process, and host_args with
 * HostLauncher::argv builds the command line. Costs and periods are worked out in 64 bits and
 * capped to 32.
 */
#include "src/engine/sandbox/place.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string_view>

#include "src/engine/sandbox/log.hpp"

namespace engine::sandbox {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t cap(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, kU32Max));
}

// The lead byte gives the sequence length, 1 to 4; a stray continuation byte, or a sequence cut
// short by the end of the text, fails.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

const char* wake_name(LaneWake w) {
  return w == LaneWake::Node ? "Node" : w == LaneWake::End ? "End" : "Gather";
}

}  // namespace

// A variable that is unset or not UTF-8 leaves its default, and so does an unlisted
// CORVALUNE_E_LANES value.
LaneSettings LaneSettings::read(const std::function<std::optional<std::string>(const char*)>& env) {
  LaneSettings s;
  if (auto v = env("CORVALUNE_E_LANES"); v && valid_utf8(*v))
    if (*v == "utility" || *v == "initiated" || *v == "utility-all" || *v == "initiated-all")
      s.e_lanes = *v;
  // Exactly "0" turns the stagger off; "00" or an empty value leaves it on.
  if (auto v = env("CORVALUNE_STAGGER"); v && valid_utf8(*v)) s.stagger = *v != "0";
  if (auto v = env("CORVALUNE_LANE_WAKE"); v && valid_utf8(*v)) {
    // Surrounding whitespace is ignored but case counts: " end " gives End, while "End" falls back
    // to Gather.
    const auto first = v->find_first_not_of(" \t\n\r\f\v");
    const auto last = v->find_last_not_of(" \t\n\r\f\v");
    const std::string t = first == std::string::npos ? "" : v->substr(first, last - first + 1);
    s.wake = t == "node" ? LaneWake::Node : t == "end" ? LaneWake::End : LaneWake::Gather;
  }
  sandbox_log().info("plugin lanes: wake mode={}", wake_name(s.wake));
  return s;
}

LaneSettings LaneSettings::from_environment() {
  return read([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
}

bool LaneSettings::lane_class_applies(std::uint32_t gather) const {
  return e_lanes && (gather >= 2 || e_lanes->ends_with("-all"));
}

// 129 over 64 rounds up to 3; 4096 over 256 would be 16 but is held at 1024 / 256 = 4. A plug-in
// block of 0 gives 1.
std::uint32_t gather_for(std::uint32_t plugin_block, std::uint32_t device_block) {
  if (device_block < 1 || device_block > 1024) return 1;
  const std::uint32_t up = (plugin_block + device_block - 1) / device_block;
  return std::clamp<std::uint32_t>(up, 1, 1024 / device_block);
}

std::uint32_t chain_cost(const std::optional<Cost>& cost, const HostSpec& spec) {
  // The period is in device frames: 64 × 2 = 128, so an unmeasured chain costs 50 × 128 / 32 = 200
  // µs.
  const std::uint64_t period = std::uint64_t{spec.block} * spec.gather;
  if (!cost) return cap(50 * period / 32);
  return cap(std::uint64_t{cost->cost_us} * period / std::max<std::uint32_t>(cost->frames, 1));
}

std::uint32_t half_period(const HostSpec& spec) {
  const std::uint64_t us =
      std::uint64_t{spec.block} * spec.gather * 1000000 / std::max<std::uint32_t>(spec.rate, 1);
  return cap(us / 2);
}

// Strictly above: with a half period of 1333 µs, 666 is not heavy and 667 is.
bool heavy(std::uint32_t cost, const HostSpec& spec) {
  return cost > half_period(spec) / 2;
}

std::optional<std::uint64_t> choose_process(const std::vector<ProcessView>& processes,
                                            const HostSpec& spec, std::uint32_t cost, bool alone,
                                            const Sharing& sharing) {
  if (alone) return std::nullopt;
  // The whole spec must match, device_tag included, so a process started under another tag is
  // passed over.
  const auto eligible = [&](const ProcessView& p) { return p.spec == spec && !p.alone; };
  std::optional<std::uint64_t> empty;
  for (const auto& p : processes)
    if (eligible(p) && p.members == 0 && (!empty || p.number < *empty)) empty = p.number;
  // An empty process is reused before the sharing settings or the load are looked at, so this
  // holds even with sharing off.
  if (empty) return empty;
  // The count takes in every process, eligible or not.
  if (processes.empty() || !sharing.sharing || processes.size() < sharing.wanted)
    return std::nullopt;
  const std::uint64_t half = half_period(spec);
  const ProcessView* best = nullptr;
  for (const auto& p : processes) {
    if (!eligible(p) || p.members >= kMaxMembers) continue;
    // The new chain counts too: at a half period of 1333 µs, a load of 1200 plus 200 is refused.
    if (std::min<std::uint64_t>(p.load + cost, kU32Max) > half) continue;
    if (!best || p.load < best->load || (p.load == best->load && p.number < best->number))
      best = &p;
  }
  if (!best) return std::nullopt;
  return best->number;
}

std::uint32_t stagger_offset(std::uint32_t gather,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& others) {
  if (gather < 2) return 0;
  std::uint64_t span = gather;
  // The span becomes the common cycle of all gathers. One that would push it past 4096 is left out
  // of the cycle, but its hits within the span still count.
  for (const auto& [g, p] : others) {
    const std::uint64_t l = std::lcm(span, std::uint64_t{g});
    if (l <= 4096) span = l;
  }
  std::vector<std::uint32_t> hits(span + 1, 0);
  for (std::uint64_t e = 1; e <= span; ++e)
    for (const auto& [g, p] : others)
      if (g != 0 && (e + p) % g == 0) ++hits[e];
  // Each offset is charged the hits on the blocks where it would gather. For gather 4 against (4,
  // 0) and (4, 1), blocks 4 and 3 are taken; offsets 0 and 1 cost one hit each, offset 2 lands on
  // block 2 for none. The strict comparison gives ties to the lowest offset.
  std::uint32_t best = 0;
  std::uint64_t best_sum = ~std::uint64_t{0};
  for (std::uint32_t p = 0; p < gather; ++p) {
    std::uint64_t sum = 0;
    for (std::uint64_t e = 1; e <= span; ++e)
      if ((e + p) % gather == 0) sum += hits[e];
    if (sum < best_sum) best_sum = sum, best = p;
  }
  return best;
}

std::vector<std::string> host_args(const HostSpec& spec, const std::string& word,
                                   const LaneSettings& lanes, bool alone) {
  std::vector<std::string> a{"--plugin-host",
                             "--uid",
                             spec.uid,
                             "--word",
                             word,
                             "--block",
                             std::to_string(spec.block),
                             "--rate",
                             std::to_string(spec.rate),
                             "--gather",
                             std::to_string(spec.gather),
                             "--proto",
                             "223",
                             "--segment",
                             "229752"};
  // lane_class_applies is true only when e_lanes holds a value, which makes the dereference below
  // valid.
  if (!alone && lanes.lane_class_applies(spec.gather)) {
    a.emplace_back("--class");
    a.push_back(*lanes.e_lanes);
  }
  return a;
}

std::vector<std::string> HostLauncher::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> v{path};
  v.insert(v.end(), leading.begin(), leading.end());
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

}  // namespace engine::sandbox
