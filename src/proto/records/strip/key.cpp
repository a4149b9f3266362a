/*
 * Names Key for CV_SERDE_INSTANTIATE, matching the extern line in the header.
 */
#include "src/proto/records/strip/key.hpp"

CV_SERDE_INSTANTIATE(proto::Key)
