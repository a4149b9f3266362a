/*
 * Instantiates the serde support for proto::Key in this translation unit.
 */
#include "src/proto/key.hpp"

CV_SERDE_INSTANTIATE(proto::Key)
