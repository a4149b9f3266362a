// A Delta from one of its alternatives (one_of.hpp): each alternative's construction
// compiled once, in parts of their own files.
#include "src/proto/wire/delta.hpp"

namespace proto {

using DeltaBase = Delta::variant;

// The parts, instantiated in delta_from_*.cpp.
extern template bool one_of::build_part<DeltaBase, 0, 46>(DeltaBase&, std::size_t, one_of::Source);
extern template bool one_of::build_part<DeltaBase, 46, kDeltaCount>(DeltaBase&, std::size_t,
                                                                     one_of::Source);

Delta::Delta(std::size_t index, one_of::Source from) {
  auto& base = static_cast<DeltaBase&>(*this);
  (void)(one_of::build_part<DeltaBase, 0, 46>(base, index, from) ||
         one_of::build_part<DeltaBase, 46, kDeltaCount>(base, index, from));
}

}  // namespace proto
