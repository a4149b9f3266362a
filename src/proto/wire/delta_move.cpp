// Moving, destroying a Delta, compiled apart (see delta_copy.cpp).
#include "src/proto/wire/delta.hpp"

#include "src/proto/records/sessions/state.hpp"

namespace proto {

Delta::Delta(Delta&&) noexcept = default;
Delta& Delta::operator=(Delta&&) noexcept = default;
Delta::~Delta() = default;

}  // namespace proto
