/*
 * Instantiates the serde code that the header declares for ParamSet.
 */
#include "src/proto/records/strip/param_set.hpp"

CV_SERDE_INSTANTIATE(proto::ParamSet)
