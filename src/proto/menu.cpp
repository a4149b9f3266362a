/*
 * Instantiates the serde code for proto::MenuItem in this translation unit.
 */
#include "src/proto/menu.hpp"

CV_SERDE_INSTANTIATE(proto::MenuItem)
