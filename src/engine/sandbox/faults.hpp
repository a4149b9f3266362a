#pragma once
// A strip's fault record: recent crashes, isolation on a process of its own after a crash, and
// the mutes that keep its inserts from being placed again (a second crash within a minute, or
// a plug-in that refused its saved settings). Owner task only; `now` is always handed in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/strip/strip.hpp"

namespace engine::sandbox {

using Instant = std::chrono::steady_clock::time_point;

enum class Mute { Refused, Crashed };

struct Faults {
  std::vector<Instant> crashes;  // only those under 60 s old, after each crash
  std::optional<Instant> isolate_until;
  std::optional<Mute> mute;
  std::optional<std::uint8_t> mute_slot;       // the refusing slot
  std::optional<proto::InsertKind> mute_kind;  // the plug-in that refused
  std::optional<std::uint8_t> loading;         // a slot still loading when the host crashed
  bool hold_editors = false;
};

// Records a crash at `now`; `loading` is the first slot the crashed chain had not loaded yet.
// Gives the notice for the user, naming the strip `name`.
std::string record_crash(Faults& f, Instant now, std::optional<std::uint8_t> loading,
                         const std::string& name, const std::string& reason);

// Whether a fresh chain of the strip runs on a process of its own.
bool isolated(const Faults& f, Instant now);

// What re-enabling resets: the record goes back to its defaults. `slot` is the insert whose
// saved settings are dropped (it comes back at its defaults); `crashed` tells a crash while
// loading from a refusal.
struct Reenabled {
  std::optional<std::uint8_t> slot;
  bool crashed = false;
};
Reenabled reenable(Faults& f);

// A `Refused` mute ends once its slot no longer holds the plug-in that refused.
void lift_refused(Faults& f, const proto::Strip& strip);

}  // namespace engine::sandbox
