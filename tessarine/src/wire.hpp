#pragma once
// The link's datagrams: one UDP payload each, little-endian, packed at fixed offsets. Every
// thread of a link end and the engine's cue thread read and write through these functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessarine::wire {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kTypeAudio = 1;
inline constexpr std::uint8_t kTypeTick = 2;
inline constexpr std::size_t kAudioHeader = 40;
inline constexpr std::uint8_t kMaxChannels = 64;

inline constexpr std::uint16_t kFlagSilent = 1u << 0;
inline constexpr std::uint16_t kFlagRepeat = 1u << 3;

// 64 bytes of UTF-8 padded with zeros.
struct Name {
  std::array<std::uint8_t, 64> bytes{};

  // Valid only when the text before the first zero is UTF-8 and every byte after it is zero.
  static std::optional<Name> read(std::span<const std::uint8_t, 64> raw);
  // Cut at the first zero character, then to at most 64 bytes on a character boundary.
  static Name from_text(std::string_view text);
  // The text, or empty when it is not UTF-8.
  std::string_view as_str() const;
  bool operator==(const Name&) const = default;
};

// Application tag, link id, computer id: compared as 16 raw bytes.
struct Identity {
  std::array<std::uint8_t, 16> bytes{};
  static Identity make(std::array<std::uint8_t, 4> app, std::uint32_t link_id,
                       std::uint64_t machine);
  std::uint64_t word(int i) const;  // the two 64-bit little-endian halves
  bool operator==(const Identity&) const = default;
};

// Header of an Audio or Tick datagram.
struct AudioHeader {
  std::uint32_t stream = 0;
  std::uint32_t seq = 0;
  std::uint64_t position = 0;
  std::uint64_t word28 = 0;  // Tick: fill at 28, leeway at 32
  std::uint32_t word36 = 0;
  std::uint16_t frames = 0;
  std::uint16_t flags = 0;  // both flag bytes, the first in the low bits
  std::uint8_t channels = 0;
  bool tick = false;
  bool operator==(const AudioHeader&) const = default;
};

struct Audio {
  AudioHeader header;
  std::span<const std::uint8_t> samples;  // borrowed from the datagram
};
struct Tick {
  AudioHeader header;
};

struct Beacon {
  Identity identity;
  std::uint64_t nonce = 0;
  std::uint32_t rate = 0;
  std::uint16_t port = 0;
  std::uint8_t ins = 0;
  std::uint8_t outs = 0;
  std::uint8_t role = 0;
  Name name;
  bool operator==(const Beacon&) const = default;
};
struct Claim {
  std::uint32_t id = 0;
  std::uint8_t mode = 0;
  std::uint8_t spare = 0;
  Name name;
  std::uint8_t reply_kind = 0;
  std::uint16_t reply_port = 0;
  bool operator==(const Claim&) const = default;
};
struct Granted {
  std::uint32_t id = 0;
  std::uint32_t rate = 0;
  std::uint8_t ins = 0;
  std::uint8_t outs = 0;
  std::uint16_t max_block = 0;
  std::uint16_t control_port = 0;
  bool operator==(const Granted&) const = default;
};
struct Refusal {
  std::uint32_t id = 0;
  std::uint8_t reason = 0;
  bool operator==(const Refusal&) const = default;
};
struct Resend {
  std::uint32_t id = 0;
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const Resend&) const = default;
};
struct Losses {
  std::uint32_t id = 0;
  std::uint32_t empty = 0;
  std::uint32_t holes = 0;
  bool operator==(const Losses&) const = default;
};
struct Release {
  std::uint32_t id = 0;
  bool operator==(const Release&) const = default;
};
struct Rename {
  Identity identity;
  Name name;
  bool operator==(const Rename&) const = default;
};
struct Rebind {
  Identity from;
  Identity to;
  bool operator==(const Rebind&) const = default;
};
struct CueCommand {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::uint8_t action = 0;
  std::uint32_t age_ms = 0;
  bool operator==(const CueCommand&) const = default;
};
struct CueReport {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint16_t status = 0;
  std::uint16_t unused = 0;
  std::uint32_t value = 0;
  Name name;
  bool operator==(const CueReport&) const = default;
};
inline constexpr std::uint16_t kAskAuto = 1u << 0;
struct Ask {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  std::uint32_t leeway = 0;
  std::uint16_t period = 0;
  std::uint16_t flags = 0;
  bool operator==(const Ask&) const = default;
};
inline constexpr std::uint16_t kReportAutoOn = 1u << 0;
inline constexpr std::uint16_t kReportAutoAskable = 1u << 1;
inline constexpr std::uint16_t kReportPeriodAskable = 1u << 2;
inline constexpr std::uint16_t kReportSelfApplied = 1u << 4;
inline constexpr std::uint16_t kReportMargin = 1u << 5;
struct Report {
  std::uint32_t id = 0;
  std::uint32_t answers = 0;
  std::uint32_t base_leeway = 0;
  std::uint32_t leeway = 0;
  std::uint32_t extra = 0;
  std::uint32_t auto_max = 0;
  std::uint32_t ask_min = 0;
  std::uint32_t ask_max = 0;
  std::uint16_t period = 0;
  std::uint16_t flags = 0;
  std::uint32_t ask_seq = 0;
  std::uint8_t code = 0;
  std::uint32_t answer_low = 0;  // low 24 bits of the answer word
  std::int32_t margin_us = 0;
  std::uint16_t late = 0;
  std::uint16_t losses = 0;
  bool operator==(const Report&) const = default;
};

// One variant per control type; the type byte is the index plus 16.
using Control = std::variant<Beacon, Claim, Granted, Refusal, Resend, Losses, Release, Rename,
                             Rebind, CueCommand, CueReport, Ask, Report>;
inline constexpr std::uint8_t kFirstControl = 16;
// Fixed length of each control type, by index.
inline constexpr std::array<std::size_t, 13> kControlLength = {140, 112, 52, 16, 32, 20, 12,
                                                               88,  40,  24, 96, 32, 64};

using Datagram = std::variant<Control, Audio, Tick>;

// Clears `out`, writes the 40-byte header (Audio, or Tick with header.tick) and appends every
// sample as a 32-bit float. Keeps the buffer's capacity, so a sized buffer never allocates.
void encode(std::vector<std::uint8_t>& out, const AudioHeader& header,
            std::span<const float> samples);
// Clears `out` and writes the control datagram at its fixed length.
void encode(std::vector<std::uint8_t>& out, const Control& control);

// The parsed datagram, or nothing for anything malformed (dropped without a trace).
std::optional<Datagram> decode(std::span<const std::uint8_t> bytes);

// Sample i of an Audio datagram's borrowed bytes.
float sample_at(std::span<const std::uint8_t> samples, std::size_t i);

}  // namespace tessarine::wire
