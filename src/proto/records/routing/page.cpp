/*
 * Instantiates serialisation for Page and Screen, which the header declares extern.
 */
#include "src/proto/records/routing/page.hpp"

CV_SERDE_INSTANTIATE(proto::Page)
CV_SERDE_INSTANTIATE(proto::Screen)
