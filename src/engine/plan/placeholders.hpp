#pragma once
// The plug-in host member's runtime record and lane handle (the sandbox pool's), and a
// stand-in for the link to a follower device's stream (filled by the follower-stream work),
// which carries only what the plan reads today. Plans compare them by identity.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "src/engine/sandbox/rt.hpp"

namespace engine::secondary {

// Placeholder: the link to one follower device's stream.
struct Link {
  std::string device;
};

}  // namespace engine::secondary
