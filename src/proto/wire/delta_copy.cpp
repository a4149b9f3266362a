// Copying a Delta, compiled apart: the copies of every alternative or field are the
// heaviest code the type generates.
#include "src/proto/wire/delta.hpp"

#include "src/proto/records/sessions/state.hpp"

namespace proto {

Delta::Delta(const Delta&) = default;
Delta& Delta::operator=(const Delta&) = default;

}  // namespace proto
