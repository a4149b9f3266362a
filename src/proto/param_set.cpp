/*
 * Instantiates the serde code for proto::ParamSet in this translation unit.
 */
#include "src/proto/param_set.hpp"

CV_SERDE_INSTANTIATE(proto::ParamSet)
