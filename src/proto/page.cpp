/*
 * Instantiates the serde code for proto::Page and proto::Screen together.
 */
#include "src/proto/page.hpp"

CV_SERDE_INSTANTIATE(proto::Page)
CV_SERDE_INSTANTIATE(proto::Screen)
