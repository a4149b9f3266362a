#include "src/proto/records/devices/device_blocks.hpp"

#include <algorithm>
#include <unordered_set>

namespace proto {

namespace {

bool frames_allowed(std::string_view device, std::uint32_t frames, const EndpointBlocks& endpoint) {
  if (frames >= kMinBlock && frames <= kMaxBlock) return true;
  return device.starts_with("aoip:") && endpoint && endpoint(device, frames);
}

bool in_use(std::string_view id, const DeviceInfo* master, std::span<const Secondary> secondaries) {
  if (master && master->id == id) return true;
  return std::any_of(secondaries.begin(), secondaries.end(),
                     [&](const Secondary& s) { return s.device.id == id; });
}

}  // namespace

bool endpoint_block_allowed(bool native, std::uint32_t rate, std::uint32_t frames) {
  if (native) {
    for (std::uint32_t f = 8; f <= 1024; f *= 2)
      if (frames == f) return true;
    return false;
  }
  return frames == (rate <= 48000 ? 48u : 96u);
}

std::optional<std::string> device_block_refusal(std::string_view device,
                                                const std::optional<DeviceBlock>& block,
                                                const EndpointBlocks& endpoint) {
  if (device.size() > kDeviceIdBytes) return "that device id is too long";
  if (block) {
    if (const auto* f = std::get_if<device_block::Frames>(&*block);
        f && !frames_allowed(device, f->frames, endpoint))
      return "block size must be " + std::to_string(kMinBlock) + "–" + std::to_string(kMaxBlock) +
             " frames";
  }
  return std::nullopt;
}

serde::Result<std::vector<DeviceBlockPair>> set_device_block(
    std::vector<DeviceBlockPair> list, std::string_view device,
    const std::optional<DeviceBlock>& block, const DeviceInfo* master,
    std::span<const Secondary> secondaries, const EndpointBlocks& endpoint) {
  if (auto why = device_block_refusal(device, block, endpoint)) return tl::unexpected(*why);
  std::erase_if(list, [&](const DeviceBlockPair& p) { return p.first == device; });
  if (!block) return list;
  if (list.size() > kMaxDeviceBlocks - 1) {
    std::erase_if(list,
                  [&](const DeviceBlockPair& p) { return !in_use(p.first, master, secondaries); });
    if (list.size() > kMaxDeviceBlocks - 1)
      return tl::unexpected(std::string("too many devices with a block size of their own"));
  }
  list.emplace_back(std::string(device), *block);
  return list;
}

std::size_t sane_device_blocks(std::vector<DeviceBlockPair>& list, const EndpointBlocks& endpoint) {
  const std::size_t before = list.size();
  // A file may hold any number of pairs: no quadratic search for the ones seen.
  std::unordered_set<std::string> seen;
  std::vector<DeviceBlockPair> kept;
  for (auto& p : list) {
    if (device_block_refusal(p.first, p.second, endpoint)) continue;
    if (seen.insert(p.first).second) kept.push_back(std::move(p));
  }
  list = std::move(kept);
  return before - list.size();
}

}  // namespace proto
