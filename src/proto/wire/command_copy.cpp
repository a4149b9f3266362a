// Copying a Command, compiled apart: the copies of every alternative or field are the
// heaviest code the type generates.
#include "src/proto/wire/command.hpp"

namespace proto {

Command::Command(const Command&) = default;
Command& Command::operator=(const Command&) = default;

}  // namespace proto
