/*
 * Brings a send's level into range and its tap to a point that exists. The level is checked first,
 * so a refused send is never half repaired; only Pre sends go through sane_tap, and kinds other
 * than Pre and Post come back unchanged.
 */
#include "src/proto/rules/send_repair.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "src/proto/records/limits.hpp"

namespace proto {

Tap sane_tap(const Tap& tap) {
  using strip_dsp::params::Stage;
  if (const auto* after = std::get_if<tap::AfterInsert>(&tap))
    return tap::AfterInsert{std::min(after->slot, kLastInsertSlot)};
  if (const auto* after = std::get_if<tap::AfterStage>(&tap))
    if (after->stage == Stage::Inserts || after->stage == Stage::Fader) return tap::PreFader{};
  return tap;
}

namespace {

serde::Result<float> sane_level(float db) {
  // Has to precede the clamp, which would turn an infinity into an ordinary end of the range.
  if (!std::isfinite(db)) return tl::unexpected(std::string("level is not a number"));
  return std::clamp(db, kSendFloorDb, kSendCeilingDb);
}

}  // namespace

serde::Result<Send> sane_send(const Send& send) {
  if (const auto* post = std::get_if<send::Post>(&send)) {
    auto level = sane_level(post->level_db);
    if (!level) return tl::unexpected(level.error());
    return send::Post{*level};
  }
  if (const auto* pre = std::get_if<send::Pre>(&send)) {
    auto level = sane_level(pre->level_db);
    if (!level) return tl::unexpected(level.error());
    // Starting from a copy keeps tap_follows, and follows_mute too unless the rule below sets it.
    send::Pre out = *pre;
    out.level_db = *level;
    out.tap = sane_tap(pre->tap);
    // A send with a tap of its own after the automix gain always follows the mute.
    if (!pre->follows_mute && std::holds_alternative<tap::AfterAutomix>(pre->tap) &&
        !pre->tap_follows)
      out.follows_mute = true;
    return out;
  }
  return send;
}

}  // namespace proto
