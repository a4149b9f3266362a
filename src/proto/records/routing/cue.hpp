#pragma once
// Cue actions for the cue player on the far end of a link, the status it reports back, and
// the rule that decides whether an action may be sent now.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/serde/serde.hpp"

namespace proto {

enum class CueAction : std::uint8_t { Play, Stop, StopAll, Next, Prev };
CV_ENUM(CueAction, Play, Stop, StopAll, Next, Prev)

// What the cue player last reported over one link; every field is required.
struct CueStatus {
  std::uint32_t number = 0;  // the selected cue
  std::string name;
  bool selected = false;
  bool selected_plays = false;
  bool any_plays = false;
  bool pad_view = false;
  bool control_off = false;
  bool fresh = false;  // the report arrived less than 3 s ago
  bool operator==(const CueStatus&) const = default;
};
CV_RECORD(CueStatus, number, name, selected, selected_plays, any_plays, pad_view, control_off,
          fresh)

// Why `action` can't be sent over a link whose far end is `peer` (empty: nothing connected),
// that accepts remote control when `control`, and whose last cue status is `cue`; nothing
// when it may be sent. A stop is never held back by a stale or missing status.
std::optional<std::string> cue_refusal(std::string_view peer, bool control,
                                       const std::optional<CueStatus>& cue, CueAction action);

// The same for a link status record (anything with `peer`, `control` and `cue`).
template <class Status>
requires requires(const Status& s) {
  { s.peer } -> std::convertible_to<std::string_view>;
  { s.control } -> std::convertible_to<bool>;
  { s.cue } -> std::convertible_to<const std::optional<CueStatus>&>;
}
std::optional<std::string> cue_refusal(const Status& status, CueAction action) {
  return cue_refusal(status.peer, status.control, status.cue, action);
}

}  // namespace proto

CV_SERDE_EXTERN(proto::CueAction)
CV_SERDE_EXTERN(proto::CueStatus)
