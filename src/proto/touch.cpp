/*
 * Instantiates the serde code for proto::TouchContact in this translation unit.
 */
#include "src/proto/touch.hpp"

CV_SERDE_INSTANTIATE(proto::TouchContact)
