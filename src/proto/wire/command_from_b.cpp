// Commands 40 to 80 from their alternatives (command_from.cpp).
#include "src/proto/wire/command.hpp"

namespace proto::one_of {

template bool build_part<Command::variant, 40, 80>(Command::variant&, std::size_t, Source);

}  // namespace proto::one_of
