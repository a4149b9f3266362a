// Copying a Command, compiled apart: the copies of every alternative or field are the
// heaviest code the type generates, so each special member has a file of its own.
#include "src/proto/wire/command.hpp"

namespace proto {

Command::Command(const Command&) = default;

}  // namespace proto
