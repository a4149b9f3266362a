// Commands 80 to 120 from their alternatives (command_from.cpp).
#include "src/proto/wire/command.hpp"

namespace proto::one_of {

template bool build_part<Command::variant, 80, 120>(Command::variant&, std::size_t, Source);

}  // namespace proto::one_of
