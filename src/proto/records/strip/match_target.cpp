/*
 * Instantiates the serde code that the header declares for MatchTarget.
 */
#include "src/proto/records/strip/match_target.hpp"

CV_SERDE_INSTANTIATE(proto::MatchTarget)
