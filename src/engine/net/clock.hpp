#pragma once
// Pieces of opening a network endpoint as the clock device: the engine block the network
// allows, the notice when it differs from the one asked for, the device id, and the "engine
// mixer" thread's body that runs the plan over whole engine blocks in split mode.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/engine/net/split.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

struct BlockChoice {
  std::uint32_t block = 48;  // the engine block
  std::uint32_t wire = 48;   // the pacer's frames per wake
  std::optional<std::string> notice;
};

// The candidates of the endpoint's format (AES67: its packet frames; native: 8 … 1024); the
// first at least the requested block, else the last; the first without a request.
BlockChoice choose_block(const proto::AoipConfig& cfg, std::optional<std::uint32_t> requested);

// Low 32 bits of SipHash-1-3 (zero key) of the name's bytes and 0xFF, top bit set.
std::uint32_t clock_device_id(std::string_view device_name);

// One engine block on the mixer thread: input, output (from frame 0), host time, whether every
// tick carried network input; false when the cycle produced nothing.
class BlockRunner {
 public:
  virtual ~BlockRunner() = default;
  virtual bool run(std::span<const float> input, std::span<float> output, std::uint64_t host,
                   bool real) = 0;
  // The cycle has seen the stop request and faded out.
  virtual bool stopped() const = 0;
};

// The "engine mixer" loop: newest filled block wins (older ones count in `dropped`), the
// cycle runs over it, the block goes back through `processed`. Waits on `wake` (100 ms at
// most); ends when the cycle reports stopped, or once the stop request is set and nothing has
// come for 100 ms. Sets `gone` last. `now_ns` gives the monotonic time.
void mixer_loop(SplitShared& shared, BlockRunner& core, const std::atomic<std::uint8_t>& stop,
                std::uint64_t (*now_ns)());

}  // namespace engine::net
