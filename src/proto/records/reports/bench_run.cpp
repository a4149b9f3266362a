/*
 * Instantiates the serialization of the benchmark progress records declared extern in the header.
 */
#include "src/proto/records/reports/bench_run.hpp"

CV_SERDE_INSTANTIATE(proto::BenchPhase)
CV_SERDE_INSTANTIATE(proto::BenchTried)
CV_SERDE_INSTANTIATE(proto::BenchRun)
CV_SERDE_INSTANTIATE(proto::Benchmark)
