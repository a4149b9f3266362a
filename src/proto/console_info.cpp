/*
 * Instantiates the serde support for proto::ConsoleInfo in this translation unit.
 */
#include "src/proto/console_info.hpp"

CV_SERDE_INSTANTIATE(proto::ConsoleInfo)
