/*
 * Instantiates the serde code for proto::Meters in this translation unit.
 */
#include "src/proto/meters.hpp"

CV_SERDE_INSTANTIATE(proto::Meters)
