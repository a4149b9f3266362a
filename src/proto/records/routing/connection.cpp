/*
 * Turns a route into one linear factor, checking the switch first, then the source, then the kind
 * of send.
 */
#include "src/proto/records/routing/connection.hpp"

#include "src/proto/records/level.hpp"

namespace proto {

float Connection::gain() const {
  // Off wins over the source, so even a route that would otherwise give 1 is silent.
  if (!on) return 0.0f;
  const auto* strip = std::get_if<source::Strip>(&from);
  if (!strip) return 1.0f;
  float db = 0.0f;
  if (const auto* pre = std::get_if<send::Pre>(&strip->send)) {
    db = pre->level_db;
  } else if (const auto* post = std::get_if<send::Post>(&strip->send)) {
    db = post->level_db;
  } else {
    return 1.0f;
  }
  return level_gain(db);
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Source)
CV_SERDE_INSTANTIATE(proto::Dest)
CV_SERDE_INSTANTIATE(proto::Connection)
CV_SERDE_INSTANTIATE(std::vector<proto::Connection>)
CV_SERDE_INSTANTIATE(proto::SendLevels)
CV_SERDE_INSTANTIATE(proto::ConnMeters)
