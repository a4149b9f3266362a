// The pool's faults as the user meets them: a member lost (crashed or hung), a restart asked
// for, a re-enable after a mute, and settings a plug-in refused.

#include "src/engine/sandbox/recovery.hpp"

#include <fmt/format.h>

#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

// Takes a lost member out of the pool and charges the loss to its strip. A strip without a sandbox
// still gets its event, fault record and notice; only the drop is skipped. `state` is read just
// for the strip's name.
void Recovery::crashed(const proto::MixerState& state, proto::StripId strip,
                       const std::string& reason, std::uint8_t kind) {
  sandbox_log().warn("sandbox crashed: {} strip={}", reason, strip.value);
  core_.events.push_back({strip, kind, 0});
  layout_.forget_intel(strip);
  std::optional<std::uint8_t> loading;
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    // Read before the sandbox is moved away below: the front of its loading list is the slot
    // record_crash is given. With an empty list it is given none.
    if (!it->second.loading.empty()) loading = it->second.loading.front();
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;  // a crashed chain plays no more: it is not retired
  }
  auto& f = core_.faults[strip];
  core_.budget.notices.push_back(
      record_crash(f, core_.now(), loading, core_.name_of(state.strips, strip), reason));
}

// Refuses only when a sandbox exists and the optional exe_replaced callback reports true.
// Otherwise the event and notice depend on retire() returning true, while an existing fault stops
// holding editors either way.
void Recovery::restart(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (core_.sandboxes.contains(strip) && core_.cfg.exe_replaced && core_.cfg.exe_replaced()) {
    core_.budget.notices.push_back(
        fmt::format("{}: Corvalune was updated: restart the engine instead (Settings › Engine)",
                    core_.name_of(strips, strip)));
    return;
  }
  layout_.forget_intel(strip);
  if (core_.retire(strip)) {
    sandbox_log().info("sandbox restarted by the user strip={}", strip.value);
    core_.events.push_back({strip, 3, 0});
    core_.budget.notices.push_back(fmt::format("{}: inserts restarting: muted until they run again",
                                               core_.name_of(strips, strip)));
  }
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) it->second.hold_editors = false;
}

void Recovery::reenable(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) {
    // The qualifier is needed: inside this method the plain name finds Recovery::reenable, not the
    // free function that resets the fault.
    const auto r = sandbox::reenable(it->second);
    loads_.forget(strip);
    // The notice needs a slot, settings that were really forgotten and a crash as the cause. Slots
    // count from 0, so slot 2 is shown as insert 3.
    if (r.slot && settings_.forget({strip, *r.slot})) {
      if (r.crashed)
        core_.budget.notices.push_back(fmt::format(
            "{}: insert {} crashed while loading its saved settings: it comes back at its defaults",
            core_.name_of(strips, strip), *r.slot + 1));
    }
  }
  if (auto* sb = core_.sandbox(strip)) rearm(*sb);
  sandbox_log().info("insert re-enabled strip={}", strip.value);
}

void Recovery::rearm(Sandbox& sb) {
  sb.rt->late.exchange(0, std::memory_order_relaxed);
  sb.rt->running.store(true, std::memory_order_relaxed);
  // Only a member already running gets a new start time and an empty window, so pool_measured
  // waits kMeasuredAfter again before it reports the strip.
  if (sb.running_since) sb.running_since = core_.now(), sb.window = {};
}

void Recovery::clear_faults() {
  core_.faults.clear();
  for (auto& [id, sb] : core_.sandboxes) rearm(sb);
}

void Recovery::settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                                std::uint64_t member, std::uint8_t slot,
                                const proto::InsertKind& kind, const std::string& why) {
  // Without a kind on record for this member and slot the report is ignored, before any fault is
  // touched. The mute then keeps the recorded kind, not the one the host reported.
  const auto k = settings_.sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin refused its saved settings: {} strip={} slot={}", why, strip.value,
                     slot);
  auto& f = core_.faults[strip];
  f.mute = Mute::Refused;
  f.mute_slot = slot;
  f.mute_kind = *k;
  core_.budget.notices.push_back(
      fmt::format("{}: insert {} didn't accept its saved settings ({}): muted until re-enabled "
                  "(then at its defaults)",
                  core_.name_of(strips, strip), slot + 1, why));
  // The strip plays dry from now: its chain goes at once, not at the next layout pass.
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    // Moved out first and erased after, since erasing ends the element the iterator points to.
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;
  }
}

}  // namespace engine::sandbox
