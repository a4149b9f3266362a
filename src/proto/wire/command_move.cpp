// Moving a Command, compiled apart (see command_copy.cpp).
#include "src/proto/wire/command.hpp"

namespace proto {

Command::Command(Command&&) noexcept = default;

}  // namespace proto
