#pragma once
// The owner's files spell the one visitor helper unqualified.

#include "src/serde/overloaded.hpp"

namespace engine {

using serde::Overloaded;

}  // namespace engine
