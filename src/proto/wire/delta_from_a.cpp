// Deltas 0 to 46 from their alternatives (delta_from.cpp).
#include "src/proto/wire/delta.hpp"

namespace proto::one_of {

template bool build_part<Delta::variant, 0, 46>(Delta::variant&, std::size_t, Source);

}  // namespace proto::one_of
