/*
 * Checks a cue action against the link and its last report and returns the first objection as
 * text. The tests run from the connection down to the cue selection, so their order decides which
 * reason wins. Stops take a branch of their own, which lets them through when nothing current is
 * known.
 */
#include "src/proto/records/routing/cue.hpp"

namespace proto {

std::optional<std::string> cue_refusal(std::string_view peer, bool control,
                                       const std::optional<CueStatus>& cue, CueAction action) {
  if (peer.empty()) return "No Vantorell is connected";
  if (!control) return std::string(peer) + " can't be controlled: update Vantorell";
  const bool stop = action == CueAction::Stop || action == CueAction::StopAll;
  if (!cue) {
    if (stop) return std::nullopt;
    return "Vantorell isn't answering";
  }
  if (stop) {
    if (!cue->fresh) return std::nullopt;
    if (cue->control_off) return "Control is off in Vantorell";
    if (action == CueAction::Stop && cue->pad_view) return "Vantorell is in pad view";
    return std::nullopt;
  }
  if (cue->control_off) return "Control is off in Vantorell";
  // Control off is tested first, so it is reported even from a stale status.
  if (!cue->fresh) return "Vantorell isn't answering";
  // Next and Prev need neither a selected cue nor the normal view.
  if (action != CueAction::Play) return std::nullopt;
  if (cue->pad_view) return "Vantorell is in pad view";
  if (!cue->selected) return "No cue is selected in Vantorell";
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::CueAction)
CV_SERDE_INSTANTIATE(proto::CueStatus)
