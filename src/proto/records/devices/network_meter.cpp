/*
 * Instantiates the serde code for the four record types declared extern in the header.
 */
#include "src/proto/records/devices/network_meter.hpp"

CV_SERDE_INSTANTIATE(proto::FlowMeter)
CV_SERDE_INSTANTIATE(proto::NativeState)
CV_SERDE_INSTANTIATE(proto::NetCounters)
CV_SERDE_INSTANTIATE(proto::NetTiming)
