/*
 * Keeps the rules of a strip's fault record as plain functions over `Faults`, with the time passed
 * in. `record_crash` starts isolation and decides on the mute; `isolated` reads the first. A mute
 * ends through `reenable`, through `lift_refused` for a refusal, or at a later crash that finds no
 * other within the window.
 */
#include "src/engine/sandbox/faults.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace engine::sandbox {

namespace {
// Serves both as the reach of a second crash and as the length of isolation.
constexpr auto kWindow = std::chrono::seconds(60);
}

std::string record_crash(Faults& f, Instant now, std::optional<std::uint8_t> loading,
                         const std::string& name, const std::string& reason) {
  f.loading = loading;
  f.isolate_until = now + kWindow;
  f.hold_editors = true;
  // Ages in whole seconds: 59.9 s old stays, and so does an instant in the future.
  std::erase_if(f.crashes, [&](Instant t) {
    return t <= now && std::chrono::floor<std::chrono::seconds>(now - t) >= kWindow;
  });
  const bool again = !f.crashes.empty();
  f.crashes.push_back(now);
  if (!again) {
    f.mute.reset();  // a crash also lifts a refusal: the fresh chain starts over
    return fmt::format("{}: the insert crashed ({}): muted while it restarts", name, reason);
  }
  f.mute = Mute::Crashed;
  return fmt::format("{}: the insert crashed twice within a minute: muted until re-enabled", name);
}

bool isolated(const Faults& f, Instant now) {
  return f.isolate_until && now < *f.isolate_until;
}

Reenabled reenable(Faults& f) {
  Reenabled r;
  // The slot must be read out before the record is reset below.
  if (f.mute == Mute::Refused) r.slot = f.mute_slot;
  if (f.mute == Mute::Crashed) r.slot = f.loading, r.crashed = true;
  f = Faults{};
  return r;
}

void lift_refused(Faults& f, const proto::Strip& strip) {
  if (f.mute != Mute::Refused) return;
  // A refusal without a recorded slot or kind counts as no longer held, so it is lifted.
  const bool holds = f.mute_slot && *f.mute_slot < strip.inserts.size() &&
                     strip.inserts[*f.mute_slot] && f.mute_kind &&
                     strip.inserts[*f.mute_slot]->same(*f.mute_kind);
  if (holds) return;
  f.mute.reset();
  f.mute_slot.reset();
  f.mute_kind.reset();
}

}  // namespace engine::sandbox
