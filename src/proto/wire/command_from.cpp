// A Command from one of its alternatives (one_of.hpp): each alternative's construction
// compiled once, in parts of their own files.
#include "src/proto/wire/command.hpp"

namespace proto {

using CommandBase = Command::variant;

// The parts, instantiated in command_from_*.cpp.
extern template bool one_of::build_part<CommandBase, 0, 40>(CommandBase&, std::size_t, one_of::Source);
extern template bool one_of::build_part<CommandBase, 40, 80>(CommandBase&, std::size_t, one_of::Source);
extern template bool one_of::build_part<CommandBase, 80, 120>(CommandBase&, std::size_t, one_of::Source);
extern template bool one_of::build_part<CommandBase, 120, kCommandCount>(CommandBase&, std::size_t,
                                                                          one_of::Source);

Command::Command(std::size_t index, one_of::Source from) {
  auto& base = static_cast<CommandBase&>(*this);
  (void)(one_of::build_part<CommandBase, 0, 40>(base, index, from) ||
         one_of::build_part<CommandBase, 40, 80>(base, index, from) ||
         one_of::build_part<CommandBase, 80, 120>(base, index, from) ||
         one_of::build_part<CommandBase, 120, kCommandCount>(base, index, from));
}

}  // namespace proto
