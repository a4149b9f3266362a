/*
 * Names the health records for CV_SERDE_INSTANTIATE, matching the CV_SERDE_EXTERN list in the
 * header.
 */
#include "src/proto/records/strip/health.hpp"

CV_SERDE_INSTANTIATE(proto::Fault)
CV_SERDE_INSTANTIATE(proto::Health)
CV_SERDE_INSTANTIATE(proto::ChainInfo)
CV_SERDE_INSTANTIATE(proto::Measured)
