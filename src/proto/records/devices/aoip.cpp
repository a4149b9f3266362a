#include "src/proto/records/devices/aoip.hpp"

#include <cmath>

#include "src/proto/records/devices/rate.hpp"

namespace proto {

namespace {

// 48 kHz or 96 kHz: the base rate whose packet times the latency rules count in.
float base_rate(std::uint32_t rate) {
  return rate <= 48000 ? 48000.0f : 96000.0f;
}

// One AES67 packet's time in ms; a damaged file's 0 Hz counts as 1 Hz, so it stays finite.
float packet_ms(std::uint32_t rate) {
  return base_rate(rate) / static_cast<float>(rate_or_one(rate));
}

// The id in a device name: "aoip:", one optional "+", decimal digits, at most 4294967295.
std::optional<std::uint32_t> aoip_id(std::string_view device) {
  if (!device.starts_with(AoipConfig::kPrefix)) return std::nullopt;
  device.remove_prefix(AoipConfig::kPrefix.size());
  if (device.starts_with('+')) device.remove_prefix(1);
  if (device.empty()) return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : device) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
    if (id > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

}  // namespace

std::string AoipConfig::device_name() const {
  return std::string(kPrefix) + std::to_string(id);
}

std::string AoipConfig::shown_name() const {
  return name.empty() ? std::string(kDefaultShownName) : name;
}

float AoipConfig::effective_receive_ms() const {
  if (receive_ms) return *receive_ms;
  if (format == AoipFormat::Native) return 0.5f;
  return packet_ms(rate) + 0.5f;
}

float AoipConfig::min_receive_ms() const {
  if (format == AoipFormat::Native) return 0.5f;
  return std::ceil(packet_ms(rate) * 100.0f) / 100.0f;
}

std::uint16_t AoipConfig::frames_per_packet() const {
  if (native_fpp &&
      (*native_fpp == 4 || *native_fpp == 8 || *native_fpp == 16 || *native_fpp == 32))
    return *native_fpp;
  return 4;
}

const AoipConfig* find_endpoint(const std::vector<AoipConfig>& list, std::string_view device) {
  const auto id = aoip_id(device);
  if (!id) return nullptr;
  for (const auto& e : list)
    if (e.id == *id) return &e;
  return nullptr;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::AoipTx)
CV_SERDE_INSTANTIATE(proto::AoipRx)
CV_SERDE_INSTANTIATE(proto::NativeMcast)
CV_SERDE_INSTANTIATE(proto::NativeSub)
CV_SERDE_INSTANTIATE(proto::AoipFormat)
CV_SERDE_INSTANTIATE(proto::AoipConfig)
