// Commands 120 to the last from their alternatives (command_from.cpp).
#include "src/proto/wire/command.hpp"

namespace proto::one_of {

template bool build_part<Command::variant, 120, kCommandCount>(Command::variant&, std::size_t, Source);

}  // namespace proto::one_of
