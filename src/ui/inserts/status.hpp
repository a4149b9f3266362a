#pragma once
// What the mirrored state says about a strip's plug-in chain, as one line and three flags,
// and the sample rate the insert pages divide by.

#include <cstdint>
#include <optional>
#include <string>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/mirror.hpp"

namespace ui::edit {

struct InsertStatus {
  std::string text;
  bool warn = false;
  bool muted = false;  // muted after a fault: Re-enable is offered
  bool live = false;   // loaded or loading in a plug-in process: Restart is offered
  bool operator==(const InsertStatus&) const = default;
};

// None for a strip without health that the device block does not bypass.
std::optional<InsertStatus> insert_status(const proto::MixerState& state,
                                          const proto::Strip& strip);

// The open device's rate; 48000 with none open or one reporting 0 Hz, so a readout never
// divides by 0 and never by 1.
using mirror::rate_of;

// The strip's health: the first entry for it, or none.
const proto::Health* health_of(const proto::MixerState& state, proto::StripId strip);

bool any_insert(const proto::Strip& strip);
// The first load result for the slot, or none.
const proto::LoadResult* load_of(const proto::MixerState& state, proto::StripId strip,
                                 std::size_t slot);

}  // namespace ui::edit
