/*
 * Names the id lists and strip-keyed tables for CV_SERDE_INSTANTIATE, line for line with the
 * CV_SERDE_EXTERN list in the header; the two lists belong together.
 */
#include "src/proto/records/strip/keyed.hpp"

CV_SERDE_INSTANTIATE(proto::StripIds)
CV_SERDE_INSTANTIATE(proto::OptStripIds)
CV_SERDE_INSTANTIATE(proto::LateWant)
CV_SERDE_INSTANTIATE(proto::HealthList)
CV_SERDE_INSTANTIATE(proto::MeasuredList)
CV_SERDE_INSTANTIATE(proto::ChainList)
CV_SERDE_INSTANTIATE(proto::SectionMeters)
CV_SERDE_INSTANTIATE(proto::Spectra)
CV_SERDE_INSTANTIATE(proto::StripLevels)
CV_SERDE_INSTANTIATE(proto::StripMeters)
CV_SERDE_INSTANTIATE(proto::StripNames)
