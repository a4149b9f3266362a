// Reading a command, instantiated apart from writing (see command.cpp).
#include "src/proto/wire/command.hpp"

CV_SERDE_INSTANTIATE_READ(proto::Command)
