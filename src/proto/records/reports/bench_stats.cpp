/*
 * Instantiates the serialization of the statistics, ladder steps and limits.
 */
#include "src/proto/records/reports/bench_stats.hpp"

CV_SERDE_INSTANTIATE(proto::BenchStats)
CV_SERDE_INSTANTIATE(proto::BenchStep)
CV_SERDE_INSTANTIATE(std::vector<proto::BenchStep>)
CV_SERDE_INSTANTIATE(proto::BenchLimit)
