/*
 * Holds the serde instantiations for the recorder's settings, status and counters.
 */
#include "src/proto/records/sessions/recorder.hpp"

CV_SERDE_INSTANTIATE(proto::RecordSettings)
CV_SERDE_INSTANTIATE(proto::Recorder)
CV_SERDE_INSTANTIATE(proto::RecMeter)
