/*
 * Instantiates serialisation for hardware ports and the values built from them, whole list types
 * included.
 */
#include "src/proto/records/routing/port.hpp"

CV_SERDE_INSTANTIATE(proto::HwPort)
CV_SERDE_INSTANTIATE(proto::SavedPreamp)
CV_SERDE_INSTANTIATE(std::vector<proto::HwPort>)
CV_SERDE_INSTANTIATE(proto::PortPairs)
CV_SERDE_INSTANTIATE(proto::PreampValues)
CV_SERDE_INSTANTIATE(proto::TrackMap)
CV_SERDE_INSTANTIATE(proto::SlotPreampList)
