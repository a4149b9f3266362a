/*
 * Instantiates the serde code for proto::Limit in this translation unit.
 */
#include "src/proto/limit.hpp"

CV_SERDE_INSTANTIATE(proto::Limit)
