#pragma once
// Stand-ins for records of neighbours that are not built yet: the plug-in host member's
// runtime record and lane handle (filled by the sandbox pool's work) and the link to a
// follower device's stream (filled by the follower-stream work). They carry only what the
// plan reads today; plans compare them by identity.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace engine::sandbox {

// Placeholder: the runtime record of one plug-in host member.
struct SandboxRt {
  std::uint32_t block = 0;   // frames per slot
  std::uint32_t gather = 1;  // blocks per chunk
  bool defer_wake = false;   // woken by the block cycle after the nodes, not by the node
  std::atomic<std::uint64_t> last_commit_ns{0};
  std::atomic<std::uint32_t> pending{0};
  std::atomic<bool> running{false};
};

// Placeholder: a strip's lane in a host process, set by the owner after each reconciliation.
struct Handle {
  std::shared_ptr<SandboxRt> sandbox;
  std::uint32_t lane_a = 0;
  std::uint32_t lane_b = 0;
  std::uint8_t lane_byte = 0;
  std::uint64_t channels = 1;  // the channel count the lane was made for
  std::uint64_t identity = 0;  // changes when the host process or lane is replaced
};

}  // namespace engine::sandbox

namespace engine::secondary {

// Placeholder: the link to one follower device's stream.
struct Link {
  std::string device;
};

}  // namespace engine::secondary
