// The pool's load watch: each running chain's late chunks, wake and busy figures, and the
// block size to suggest.

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "src/engine/sandbox/loads.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine::sandbox {

using namespace pooled;

namespace {

// The worst plug-in time of each insert slot, up to the last slot that has one.
std::string slot_list(const std::array<std::uint32_t, 5>& us) {
  // Trailing zeros are cut but inner ones stay, so that the position still names the slot: {120,
  // 0, 300, 0, 0} gives "120,0,300", and all zeros give an empty string.
  std::size_t n = us.size();
  while (n > 0 && us[n - 1] == 0) --n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(us[i]);
  return out;
}

}  // namespace

void Loads::watch_all(const proto::MixerState& state) {
  // The grouping is built once for all chains, so that each watch call can look up who shares its
  // process.
  std::map<std::uint64_t, std::vector<proto::StripId>> by_process;
  for (const auto& [id, sb] : core_.sandboxes) by_process[sb.process].push_back(id);
  for (auto& [id, sb] : core_.sandboxes) watch(state, sb, id, by_process);
}

const LoadWatch* Loads::load_watch(proto::StripId strip) const {
  const auto it = watch_.find(strip);
  return it == watch_.end() ? nullptr : &it->second;
}

// Takes the counters gathered since the last tick, updates the chain's running window and its
// shared cost, folds the figures into the 10 s watch, and raises an event and perhaps a notice if
// chunks were late.
void Loads::watch(const proto::MixerState& state, Sandbox& sb, proto::StripId id,
                  const std::map<std::uint64_t, std::vector<proto::StripId>>& by_process) {
  const Instant t = core_.now();
  auto& rt = *sb.rt;
  // Exchanged rather than read and then cleared, so that a count added by the audio side in
  // between is not lost.
  const std::uint32_t late = rt.late.exchange(0, std::memory_order_relaxed);
  std::uint32_t min_gap =
      rt.min_gap_us.exchange(std::numeric_limits<std::uint32_t>::max(), std::memory_order_relaxed);
  // The largest value means no gap was seen since the last tick; from here on 0 stands for that,
  // as the merge into the watch expects.
  if (min_gap == std::numeric_limits<std::uint32_t>::max()) min_gap = 0;
  const std::uint32_t miss_run = rt.max_wait_blocks.exchange(0, std::memory_order_relaxed);
  const std::uint32_t silenced = rt.stalls.exchange(0, std::memory_order_relaxed);
  std::uint32_t wake_max = 0, wake_sum = 0, woken = 0, busy = 0, block_us = 0, cpu_us = 0,
                doubled = 0, cpus = 0;
  std::array<std::uint32_t, 5> plugins{};
  if (auto* seg = rt.segment) {
    wake_max = shm::take(seg->wake_max_us);
    wake_sum = shm::take(seg->wake_sum_us);
    woken = shm::take(seg->woken);
    busy = shm::take(seg->unslept);
    // The meter tick takes the figure more often; its peaks since this tick last ran count.
    block_us = std::max(shm::take(seg->busy_max_us), take_load_peak(id));
    cpu_us = shm::take(seg->cpu_max_us);
    for (std::size_t i = 0; i < 5; ++i) plugins[i] = shm::take(seg->slot_max_us[i]);
    doubled = shm::take(seg->overlaps);
    cpus = shm::take(seg->cpus);
  }
  const auto on_process = by_process.find(sb.process);
  // The chain itself is in its process's list, so the size is at least 1 and the subtraction
  // cannot wrap.
  const std::size_t others = on_process == by_process.end() ? 0 : on_process->second.size() - 1;

  // The first moments after a start are left out, so that start-up peaks do not enter the window
  // or the cost used for placement.
  if (sb.running_since && whole_seconds(t, *sb.running_since) > 1) {
    for (std::size_t i = 0; i < 5; ++i)
      sb.window.slot_worst_us[i] = std::max(sb.window.slot_worst_us[i], plugins[i]);
    // A moving average in which a new figure weighs one eighth: 800 with a new 1600 gives (1600 +
    // 5600) / 8 = 900. The first figure is taken as it is, and a tick without one changes nothing.
    if (cpu_us != 0)
      sb.window.cpu_avg_us =
          sb.window.cpu_avg_us == 0 ? cpu_us : (cpu_us + 7u * sb.window.cpu_avg_us) / 8u;
    if (others != 0) sb.window.worst_block_us = std::max(sb.window.worst_block_us, block_us);
    // The cost is stored with the frames it was measured over, so it can be scaled to another
    // chunk size. Hosts::place reads it from here for its placement.
    if (sb.window.cpu_avg_us != 0)
      core_.costs[id] = Cost{sb.window.cpu_avg_us, sb.spec.block * sb.spec.gather};
  }
  const std::uint32_t measured = sb.running_since ? sb.window.worst_block_us : 0;
  const auto suggested = proto::suggest_block(measured, sb.spec.rate, sb.spec.block,
                                              state.block_size ? *state.block_size : 32);
  // The entry is made on first use. The reference stays in use to the end of the method, also
  // after the window below is reset.
  auto& w = watch_[id];
  if (late != 0)
    sandbox_log().info(
        "sandbox chunks late (blocks when gather is 1) strip={} late={} miss_run={} silenced={} "
        "wake_avg_us={} wake_max_us={} busy={} block_us={} cpu_us={} turn_us={} plugins_us=[{}] "
        "min_gap_us={} doubled={} gather={}",
        id.value, late, miss_run, silenced, woken ? wake_sum / woken : 0, wake_max, busy, block_us,
        cpu_us, w.turn_us, slot_list(plugins), min_gap, doubled, sb.spec.gather);
  // Counts are added up and times keep their worst value, so the 10 s line shows totals and peaks.
  // cpus is a bit mask, hence the or.
  w.late += late;
  // The sum is formed in 64 bits and capped, so a long run of slow wakes cannot wrap it.
  w.wake_sum_us = cap(std::uint64_t{w.wake_sum_us} + wake_sum);
  w.woken += woken;
  w.busy += busy;
  w.doubled += doubled;
  w.wake_max_us = std::max(w.wake_max_us, wake_max);
  w.block_us = std::max(w.block_us, block_us);
  w.cpu_us = std::max(w.cpu_us, cpu_us);
  for (std::size_t i = 0; i < 5; ++i) w.plugins_us[i] = std::max(w.plugins_us[i], plugins[i]);
  w.cpus |= cpus;
  // Since 0 means no gap was seen, it must not win the minimum: 300 and 400 give 300, but 0 and
  // 400 give 400.
  w.min_gap_us =
      (w.min_gap_us && min_gap) ? std::min(w.min_gap_us, min_gap) : std::max(w.min_gap_us, min_gap);
  if (!w.window_start) w.window_start = t;
  if (whole_seconds(t, *w.window_start) >= 10) {
    std::string phase = "none";
    if (auto* seg = rt.segment; seg && core_.cfg.processed_blocks) {
      // The gather is raised to at least 1, because g is a divisor below.
      const std::uint64_t g = std::max<std::uint32_t>(rt.gather, 1) < 2 ? 1 : rt.gather;
      const std::uint64_t c = core_.cfg.processed_blocks();
      const std::uint64_t q = shm::at(seg->seq).load(std::memory_order_relaxed);
      // The distance from the next block's place in the gather cycle to that of seq. Adding g
      // first keeps the unsigned subtraction from wrapping: with g 4, q 9 and c 5 it is (1 + 4 -
      // 2) % 4 = 3.
      phase = fmt::format("({}, {})", rt.slot_offset ? std::to_string(*rt.slot_offset) : "none",
                          (q % g + g - (c + 1) % g) % g);
    }
    const auto* seg = rt.segment;
    sandbox_log().info(
        "sandbox load over 10 s (worst; plugins per insert slot) strip={} late={} wake_avg_us={} "
        "wake_max_us={} woken={} busy={} block_us={} cpu_us={} turn_us={} plugins_us=[{}] "
        "min_gap_us={} doubled={} cpus={:#x} measured_us={} suggested={} process={} others={} "
        "cost_us={} wg={} wg_ms={} phase={}",
        id.value, w.late, w.woken ? w.wake_sum_us / w.woken : 0, w.wake_max_us, w.woken, w.busy,
        w.block_us, w.cpu_us, w.turn_us, slot_list(w.plugins_us), w.min_gap_us, w.doubled, w.cpus,
        measured, suggested ? std::to_string(*suggested) : std::string("none"), sb.process, others,
        sb.running_since ? sb.window.cpu_avg_us : 0, seg ? seg->join_status : 0,
        seg ? seg->interval_ms : 0, phase);
    const auto start = t;
    // A new window starts with all figures at zero. The two times of late chunks are carried over,
    // as the 30 s limit on notices is longer than a window.
    w = LoadWatch{w.late_at, w.told_late_at, start};
  }

  const auto* strip = strip_of(state.strips, id);
  // Nothing is told for a strip that has left the mixer state or for a chain that is idle.
  if (late == 0 || !strip || sb.idle_since) return;
  // The event goes out on each tick with late chunks; only the written notice below is held back
  // to one per strip in 30 s.
  core_.events.push_back({id, 4, late});
  w.late_at = t;
  if (w.told_late_at && age(t, *w.told_late_at) < 30s) return;
  w.told_late_at = t;

  std::string slowest;
  if (sb.running_since) {
    std::optional<std::size_t> slot;
    // Slots without a measured time are passed over. With equal times the later slot wins, because
    // of the >=.
    for (std::size_t i = 0; i < 5; ++i)
      if (sb.window.slot_worst_us[i] != 0 &&
          (!slot || sb.window.slot_worst_us[i] >= sb.window.slot_worst_us[*slot]))
        slot = i;
    // The slot times come from the running window while the inserts come from the current state,
    // so the slot is checked to still exist and be filled.
    if (slot && *slot < strip->inserts.size() && strip->inserts[*slot])
      slowest = fmt::format(" (slowest: {}, {:.2f} ms)", strip->inserts[*slot]->label(),
                            sb.window.slot_worst_us[*slot] / 1000.0);
  }
  const std::uint32_t pb = sb.spec.block * sb.spec.gather;
  const std::string word = sb.spec.gather == 1 ? "block" : "plugin block";
  bool bigger = false;
  // Looks for a larger plugin block that is a whole multiple of the device block: with block 64
  // and gather 2, so 128 frames, 256 qualifies. At 1024 frames none is left and the text advises
  // lighter inserts instead.
  for (const std::uint32_t n : {32u, 64u, 128u, 256u, 512u, 1024u})
    if (n > pb && n % std::max<std::uint32_t>(sb.spec.block, 1) == 0) bigger = true;
  const double rate = std::max<std::uint32_t>(sb.spec.rate, 1);
  std::string text;
  // A suggestion no larger than the present plugin block would not help, so it falls through to
  // the general texts.
  if (suggested && *suggested > pb)
    text = fmt::format(
        "{}: some blocks were late: worst turnaround {:.2f} ms{} against a {:.2f} ms {}. Plugin "
        "block {} "
        "recommended ({:.2f} ms): Edit › Inserts › Apply.",
        strip->name, measured / 1000.0, slowest, pb * 1000.0 / rate, word, *suggested,
        *suggested * 1000.0 / rate);
  else if (bigger)
    text = fmt::format(
        "{}: some blocks were late (the inserts don't fit a {}-sample {}{}): those played dry. A "
        "bigger plugin "
        "block (Edit › Inserts) or block size helps.",
        strip->name, pb, word, slowest);
  else
    text = fmt::format(
        "{}: some blocks were late (the inserts don't fit a {}-sample {}{}): those played dry. No "
        "bigger "
        "plugin block holds them: fewer or lighter inserts help.",
        strip->name, pb, word, slowest);
  if (others != 0) {
    std::optional<proto::StripId> heaviest;
    std::uint64_t worst = 0;
    for (const auto other : on_process->second) {
      if (other == id) continue;
      const auto c = core_.costs.find(other);
      // Costs measured over different chunk sizes are brought to this chain's size before they are
      // compared: 300 us over 64 frames counts as 600 at 128. A strip not measured yet is assumed
      // at 50 us per 32 frames, so 200 at 128.
      const std::uint64_t scaled = c == core_.costs.end()
                                       ? std::uint64_t{50} * pb / 32
                                       : std::uint64_t{c->second.cost_us} * pb /
                                             std::max<std::uint32_t>(c->second.frames, 1);
      // The first other strip is taken even at a cost of 0. As others is not 0 here, heaviest is
      // set after the loop and can be dereferenced below.
      if (!heaviest || scaled >= worst) heaviest = other, worst = scaled;
    }
    const std::string hname = core_.name_of(state.strips, *heaviest);
    text = fmt::format(
        "{} It shares a plugin process with {} other strip{} (heaviest: {}, {:.2f} ms): Settings › "
        "Plugin "
        "Processes › Optimize lays them out again (silent for a moment), or Edit › Inserts › "
        "Process › Own on "
        "{} keeps it away from the others.",
        text, others, others == 1 ? "" : "s", hname, worst / 1000.0, hname);
  }
  // Only queued here, on the shared core, and not sent to anyone by this method.
  core_.budget.notices.push_back(std::move(text));
}

}  // namespace engine::sandbox
