/*
 * Instantiates the serde code for proto::PerfMeter in this translation unit.
 */
#include "src/proto/perf_meter.hpp"

CV_SERDE_INSTANTIATE(proto::PerfMeter)
