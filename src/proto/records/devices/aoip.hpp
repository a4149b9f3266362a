#pragma once
// One network-audio endpoint: a virtual audio device of the console on one network adapter,
// sending and receiving AES67 streams and offering native channels, flows and
// subscriptions. Other records name it by its device name "aoip:" plus its id.
//
// Reading checks types only; a loaded state repairs endpoints with cap_labels and then
// validates them, which is also what refuses a bad endpoint command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/devices/aoip_native.hpp"
#include "src/proto/records/devices/aoip_stream.hpp"
#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct DeviceInfo;

enum class AoipFormat : std::uint8_t { Aes67, Native };
CV_ENUM(AoipFormat, Aes67, Native)

enum class AoipSide : std::uint8_t { Send, Receive };

// One channel of the endpoint device: the stream's group and port (absent in the native
// block) and the channel's index inside its stream or block. A side's list of identities,
// in order, numbers the device's channels.
struct AoipPortId {
  std::optional<std::pair<Ipv4, std::uint16_t>> stream;
  std::uint16_t channel = 0;
  bool operator==(const AoipPortId&) const = default;
};

struct AoipConfig {
  std::uint32_t id = 0;
  std::string name;  // empty: shown as "Network Audio"
  Ipv4 iface;
  AoipFormat format = AoipFormat::Aes67;
  std::optional<float> receive_ms;  // absent: the format's default
  std::uint8_t ptp_domain = 0;
  std::uint32_t rate = 48000;
  std::vector<AoipRx> receives;
  std::vector<AoipTx> transmits;
  std::uint16_t native_tx = 0;
  std::uint16_t native_rx = 0;
  std::vector<NativeSub> native_subs;
  std::vector<NativeMcast> native_flows;
  std::optional<std::uint16_t> native_fpp;

  static constexpr std::string_view kPrefix = "aoip:";
  static constexpr std::string_view kDefaultShownName = "Network Audio";
  static constexpr float kMaxReceiveMs = 5.0f;

  std::string device_name() const;
  std::string shown_name() const;
  DeviceInfo device() const;
  // ASCII letters and digits of the shown name, every other character one "-", at most 60.
  std::string native_name() const;
  // A new endpoint's name from the computer's host name, at most 31 bytes.
  static std::string default_name(std::string_view host, std::optional<std::uint32_t> number);
  // A stream's channel names from its description: the pieces after the first ":" split at
  // "," and trimmed, only when there are exactly `channels` of 1 to 16 bytes each with no
  // control character; else none.
  static std::vector<std::string> names_from_info(std::string_view info, std::uint16_t channels);

  // In milliseconds, computed in 32-bit float as the engine computes them; a rate of 0 Hz
  // counts as 1 Hz, so both stay finite.
  float effective_receive_ms() const;
  float min_receive_ms() const;
  std::uint16_t frames_per_packet() const;

  // True when b runs on the same streams as a, so a change from a to b needs no reopen.
  static bool same_stream(const AoipConfig& a, const AoipConfig& b);
  // Load-time repair; returns how many kinds of repair it made (0, 1 or 2).
  unsigned cap_labels();
  // Whether native flow `index` (an index into native_flows) is acceptable.
  bool flow_ok(std::size_t index) const;
  // The address test of every stream's group and port; the refusal text, or none.
  static std::optional<std::string> address_refusal(Ipv4 group, std::uint16_t port);
  static std::optional<std::string> check(Ipv4 group, std::uint16_t port) {
    return address_refusal(group, port);
  }
  std::vector<AoipPortId> port_ids(AoipSide side) const;

  bool operator==(const AoipConfig&) const = default;
};
CV_RECORD(AoipConfig, id, name, iface, format, receive_ms, ptp_domain, rate, receives, transmits,
          native_tx, native_rx, native_subs, native_flows, native_fpp)
CV_DEFAULT_FIELDS(AoipConfig, name, format, receive_ms, ptp_domain, rate, receives, transmits,
                  native_tx, native_rx, native_subs, native_flows, native_fpp)

// The first endpoint of the list whose device name is `device`.
const AoipConfig* find_endpoint(const std::vector<AoipConfig>& list, std::string_view device);

}  // namespace proto

CV_SERDE_EXTERN(proto::AoipFormat)
CV_SERDE_EXTERN(proto::AoipConfig)
