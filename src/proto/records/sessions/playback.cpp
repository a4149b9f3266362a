/*
 * Holds the serde instantiations that pair with the header's CV_SERDE_EXTERN lines.
 */
#include "src/proto/records/sessions/playback.hpp"

CV_SERDE_INSTANTIATE(proto::Player)
CV_SERDE_INSTANTIATE(proto::PlayTrack)
CV_SERDE_INSTANTIATE(proto::Playback)
CV_SERDE_INSTANTIATE(proto::PlayMeter)
