// Reading a delta, instantiated apart from writing (see delta.cpp).
#include "src/proto/wire/delta.hpp"

#include "src/proto/records/sessions/state.hpp"

CV_SERDE_INSTANTIATE_READ(proto::Delta)
