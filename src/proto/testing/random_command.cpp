// Random commands, instantiated once for every test program of the model.
#include "src/proto/testing/random_testing.hpp"

template void serde::testing::Random::fill<proto::Command>(proto::Command&);
template proto::Command serde::testing::Random::make_variant<proto::Command>(std::size_t);
