#pragma once
// The user's per-device block sizes (`device_blocks` of the state): the limits a
// SetDeviceBlock keeps, and the repair of a list read from a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/limits.hpp"
#include "src/serde/api.hpp"

namespace proto {

// Whether the network endpoint a device id names runs a block of this many frames,
// beside the console's 16–4096 (the state's endpoints answer it).
using EndpointBlocks = std::function<bool(std::string_view device, std::uint32_t frames)>;

// The block sizes an endpoint's packet timing allows: 8–1024 frames in powers of two for
// the native format; for AES67, 48 frames up to 48000 Hz and 96 above.
bool endpoint_block_allowed(bool native, std::uint32_t rate, std::uint32_t frames);

// The id and block of a SetDeviceBlock, checked alone.
std::optional<std::string> device_block_refusal(std::string_view device,
                                                const std::optional<DeviceBlock>& block,
                                                const EndpointBlocks& endpoint = {});

// SetDeviceBlock: the device's old pair goes, a given block is appended. To make room,
// pairs of devices neither master nor follower are dropped first.
serde::Result<std::vector<DeviceBlockPair>> set_device_block(
    std::vector<DeviceBlockPair> list, std::string_view device,
    const std::optional<DeviceBlock>& block, const DeviceInfo* master,
    std::span<const Secondary> secondaries, const EndpointBlocks& endpoint = {});

// Load-time repair: keeps a pair only with a short id, an allowed size and an id not seen
// before (the first pair of an id wins). Returns how many pairs it dropped.
std::size_t sane_device_blocks(std::vector<DeviceBlockPair>& list,
                               const EndpointBlocks& endpoint = {});

}  // namespace proto
