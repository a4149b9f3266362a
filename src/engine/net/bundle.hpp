#pragma once
// Native multicast flows ("bundles") as the pacer sends them: the shape the control side keeps,
// the rule that fixes its frames per packet, the packets of one block written from the staged
// native transmit frames, and their paced sending. A bundle's buffer holds the packets of one
// block; a packet that would not fit (its packets were not all sent before the next block) is
// never written past the buffer: it is dropped and counted as a send failure.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "aoip/src/sock.hpp"

namespace engine::net {

inline constexpr std::uint16_t kBundlePort = 4321;
inline constexpr std::uint8_t kNativeTos = 0xB8;  // DSCP 46
inline constexpr std::uint32_t kQueueFade = 480;  // frames of a fade ordered through the queues

struct BundleShape {
  std::vector<std::uint16_t> channels;  // 1-based native transmit channels, 0 = silence
  std::uint64_t fpp = 4;
  std::uint16_t id = 1;
  aoip::sock::Ip4 group = 0;
  std::uint16_t port = kBundlePort;
};

// Frames per packet of a multicast flow of `channels` channels under the endpoint's native
// frames per packet `native_fpp` (4, 8, 16 or 32): at most 16, halved (or quartered) so that
// a packet carries at most 256 samples, never below 5 frames per packet to start with.
std::uint64_t bundle_fpp(std::uint64_t native_fpp, std::size_t channels);

struct Bundle {
  // Opens the bundle's socket; `packets_per_block` and `native_fpp` come from the endpoint's
  // native queues record. A zero rate or fpp is the caller's error.
  static tl::expected<Bundle, std::error_code> make(BundleShape shape, std::uint64_t native_fpp,
                                                    std::uint64_t packets_per_block,
                                                    aoip::sock::Ip4 iface, std::uint32_t rate);

  // Writes this bundle's packets for one staged chunk of `native_fpp` frames (frames × `tx`
  // channels, the first at `position`); returns the packets that found no room.
  std::uint64_t write(std::span<const float> stage, std::size_t tx, std::uint64_t native_fpp,
                      std::uint64_t position);

  BundleShape shape;
  std::vector<std::uint8_t> buf;
  bool fade_out = false;
  std::uint32_t fade_left = 0;
  std::size_t len = 0;
  std::size_t staged = 0;
  std::size_t next = 0;
  std::uint64_t t0 = 0;
  std::uint64_t spacing = 0;
  std::uint64_t packet_period = 0;
  aoip::sock::Tx tx;
  bool skip = false;
};

// Sends every due packet of every occupied slot at `now` (ns): packet k is due at t0 + k ×
// spacing. Skipped bundles pass over their due packets without sending. Returns failed sends.
std::uint64_t send_bundle(std::span<std::optional<Bundle>> slots, std::uint64_t now);
std::uint64_t send_bundle(std::span<std::unique_ptr<Bundle>> slots, std::uint64_t now);
// Sends every staged packet not sent yet, due or not (the next block's packets are coming).
std::uint64_t flush_bundle(Bundle& b);
// When the first unsent packet of any bundle is due; none when nothing waits.
std::optional<std::uint64_t> next_bundle_due(std::span<const std::unique_ptr<Bundle>> slots);

}  // namespace engine::net
