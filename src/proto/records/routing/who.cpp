/*
 * Holds the serde instantiation of Who that pairs with the header's CV_SERDE_EXTERN.
 */
#include "src/proto/records/routing/who.hpp"

CV_SERDE_INSTANTIATE(proto::Who)
