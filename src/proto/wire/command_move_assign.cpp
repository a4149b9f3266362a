// Move-assigning and destroying a Command, compiled apart (see command_copy.cpp).
#include "src/proto/wire/command.hpp"

namespace proto {

Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;

}  // namespace proto
