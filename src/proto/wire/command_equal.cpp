// Comparing Commands, compiled apart (see command_copy.cpp).
#include "src/proto/wire/command.hpp"

namespace proto {

bool Command::operator==(const Command&) const = default;

}  // namespace proto
