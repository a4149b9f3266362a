#pragma once
// The test peer's own writer and reader of the link's datagrams, written from their byte
// layouts and sharing nothing with the library the peer tests: a fault in the end's encoding
// shows as a datagram this reader refuses or reads differently, not as one both sides agree
// on. Only the types the peer sends or reads are here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess_peer {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;
using Identity = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kAudio = 1, kTick = 2, kBeacon = 16, kClaim = 17, kGranted = 18,
                              kRefusal = 19, kResend = 20, kLosses = 21, kRelease = 22,
                              kRename = 23, kCueCommand = 25, kCueReport = 26, kAsk = 27,
                              kReport = 28;
inline constexpr std::uint8_t kSilent = 1u << 0, kRepeat = 1u << 3;
inline constexpr std::size_t kHeader = 40;

// The type byte of a datagram this reader takes: the magic, version 1, the type's exact length
// and every byte the layout leaves unnamed zero. 0 for anything else (counted as malformed).
std::uint8_t type_of(View b);

// Writers: each clears `out` and writes the whole datagram.
void write_claim(Bytes& out, std::uint32_t id, std::string_view name, std::uint16_t cue_port);
void write_release(Bytes& out, std::uint32_t id);
void write_rename(Bytes& out, const Identity& end, std::string_view name);
void write_ask(Bytes& out, std::uint32_t id, std::uint32_t seq, std::uint32_t leeway);
void write_cue_report(Bytes& out, std::uint32_t id, std::uint32_t seq, std::uint32_t ack,
                      std::uint16_t status, std::uint32_t value, std::string_view name);
// Audio: frames × channels samples, the channels of a frame together.
void write_audio(Bytes& out, std::uint32_t stream, std::uint32_t seq, std::uint64_t position,
                 std::uint16_t frames, std::uint8_t channels, std::uint8_t flags,
                 std::span<const float> samples);

// Readers of datagrams type_of accepted.
struct Beacon {
  Identity identity{};
  std::uint32_t rate = 0;
  std::uint16_t port = 0;
  std::uint8_t ins = 0, outs = 0;
  std::string name;
};
struct Granted {
  std::uint32_t id = 0, rate = 0;
  std::uint8_t ins = 0, outs = 0;
  std::uint16_t max_block = 0, control_port = 0;
};
struct Refusal {
  std::uint32_t id = 0;
  std::uint8_t reason = 0;
};
struct Resend {
  std::uint32_t id = 0;
  std::uint64_t first = 0, end = 0;
};
struct Report {
  std::uint32_t id = 0, answers = 0, base_leeway = 0, leeway = 0, auto_max = 0, ask_seq = 0;
  std::uint8_t code = 0;
};
struct CueCommand {
  std::uint32_t id = 0, seq = 0, age_ms = 0;
  std::uint8_t action = 0;
};
struct Tick {
  std::uint32_t stream = 0;
  std::uint64_t position = 0;
  std::uint16_t frames = 0;
  std::uint32_t fill = 0, leeway = 0;
};
struct Audio {
  std::uint32_t stream = 0;
  std::uint64_t position = 0;
  std::uint16_t frames = 0;
  std::uint8_t channels = 0, flags = 0;
  View samples;  // borrowed
  // Sample i (frame after frame); 0 for a silent datagram.
  float sample(std::size_t i) const;
};

Beacon read_beacon(View b);
Granted read_granted(View b);
Refusal read_refusal(View b);
std::uint32_t read_release(View b);
Resend read_resend(View b);
Report read_report(View b);
CueCommand read_cue_command(View b);
Tick read_tick(View b);
Audio read_audio(View b);

}  // namespace tess_peer
