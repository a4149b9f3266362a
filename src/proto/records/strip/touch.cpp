/*
 * Instantiates the serde code for TouchContact that its header declares extern.
 */
#include "src/proto/records/strip/touch.hpp"

CV_SERDE_INSTANTIATE(proto::TouchContact)
