/*
 * Instantiates the serde code for proto::Who in this translation unit.
 */
#include "src/proto/who.hpp"

CV_SERDE_INSTANTIATE(proto::Who)
