/*
 * Instantiates here the serde code that the header declares extern for ConsoleInfo.
 */
#include "src/proto/records/devices/console_info.hpp"

CV_SERDE_INSTANTIATE(proto::ConsoleInfo)
