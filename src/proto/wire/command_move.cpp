// Moving, destroying and comparing a Command, compiled apart (see command_copy.cpp).
#include "src/proto/wire/command.hpp"

namespace proto {

Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;
bool Command::operator==(const Command&) const = default;

}  // namespace proto
