#pragma once
// Random values for the model's property tests: the fills of the largest types (every command,
// every delta, a whole state) are instantiated once, in random_testing.cpp, instead of in each
// test file that makes one.

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/test_random.hpp"

extern template void serde::testing::Random::fill<proto::Command>(proto::Command&);
extern template proto::Command serde::testing::Random::make_variant<proto::Command>(std::size_t);
extern template void serde::testing::Random::fill<proto::Delta>(proto::Delta&);
extern template void serde::testing::Random::fill<proto::MixerState>(proto::MixerState&);
