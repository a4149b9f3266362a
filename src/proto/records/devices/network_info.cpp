/*
 * Instantiates the serde code for the network information records and the announced stream.
 */
#include "src/proto/records/devices/network_info.hpp"

CV_SERDE_INSTANTIATE(proto::NetStream)
CV_SERDE_INSTANTIATE(proto::NetIface)
CV_SERDE_INSTANTIATE(proto::RxPoll)
CV_SERDE_INSTANTIATE(proto::NetworkInfo)
