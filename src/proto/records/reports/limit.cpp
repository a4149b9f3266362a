/*
 * Holds the serde instantiation that pairs with the extern line in the header.
 */
#include "src/proto/records/reports/limit.hpp"

CV_SERDE_INSTANTIATE(proto::Limit)
