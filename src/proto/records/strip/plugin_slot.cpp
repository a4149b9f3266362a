/*
 * Instantiates the serde code that the header declares extern.
 */
#include "src/proto/records/strip/plugin_slot.hpp"

CV_SERDE_INSTANTIATE(proto::PluginInfo)
CV_SERDE_INSTANTIATE(proto::PluginSlot)
CV_SERDE_INSTANTIATE(std::vector<proto::PluginSlot>)
