/*
 * Holds the serde instantiation that pairs with the extern line in the header.
 */
#include "src/proto/records/reports/perf_meter.hpp"

CV_SERDE_INSTANTIATE(proto::PerfMeter)
