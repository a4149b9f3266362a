// Random deltas and states, instantiated once for every test program of the model.
#include "src/proto/testing/random_testing.hpp"

template void serde::testing::Random::fill<proto::Delta>(proto::Delta&);
template void serde::testing::Random::fill<proto::MixerState>(proto::MixerState&);
