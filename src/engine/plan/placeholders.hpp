#pragma once
// The plug-in host member's runtime record and lane handle (the sandbox pool's), and the link
// to a follower device's stream, which the clock callback exchanges audio through. Plans compare
// them by identity.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "src/engine/sandbox/rt.hpp"
#include "src/engine/secondary/ring.hpp"
