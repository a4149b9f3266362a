// Deltas 46 to the last from their alternatives (delta_from.cpp).
#include "src/proto/wire/delta.hpp"

namespace proto::one_of {

template bool build_part<Delta::variant, 46, kDeltaCount>(Delta::variant&, std::size_t, Source);

}  // namespace proto::one_of
