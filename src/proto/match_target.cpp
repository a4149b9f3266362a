/*
 * Instantiates the serde code for proto::MatchTarget in this translation unit.
 */
#include "src/proto/match_target.hpp"

CV_SERDE_INSTANTIATE(proto::MatchTarget)
