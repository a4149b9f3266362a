#pragma once
// The packet layer of the network MIDI sessions: AppleMIDI control packets (invitation,
// acceptance, refusal, goodbye, clock synchronisation), the session clock, RTP-MIDI data
// packets and the command lists they carry. Plain functions on bytes; no sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rtpmidi {

using Bytes = std::vector<std::uint8_t>;
using MidiFn = std::function<void(std::span<const std::uint8_t>)>;

// Two ASCII letters as one value whose high byte is the first letter on the wire.
constexpr std::uint16_t cmd(char a, char b) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(a) << 8) | static_cast<std::uint8_t>(b));
}
inline constexpr std::uint16_t kIn = cmd('I', 'N'), kOk = cmd('O', 'K'), kNo = cmd('N', 'O'),
                               kBy = cmd('B', 'Y'), kCk = cmd('C', 'K');

// The longest command list one data packet carries (the header's 12-bit length).
inline constexpr std::size_t kMaxList = 4095;
// The longest peer name kept, in characters.
inline constexpr std::size_t kMaxName = 64;

// IN, OK, NO or BY: signature, command, version 2, token, SSRC, then the name and a zero
// byte when one is given.
Bytes session_packet(std::uint16_t command, std::uint32_t token, std::uint32_t ssrc,
                     const std::optional<std::string>& name);

// A CK packet (36 bytes).
Bytes clock_packet(std::uint32_t ssrc, std::uint8_t count, std::uint64_t ts1, std::uint64_t ts2,
                   std::uint64_t ts3);

namespace ctl {
struct Invite {
  std::uint32_t token, ssrc;
  std::string name;
};
struct Accept {
  std::uint32_t token, ssrc;
  std::string name;
};
struct Decline {
  std::uint32_t token;
};
struct Bye {};
struct Clock {
  std::uint8_t count;
  std::uint64_t ts1, ts2, ts3;
};
struct Other {};
}  // namespace ctl

using Ctl = std::variant<ctl::Invite, ctl::Accept, ctl::Decline, ctl::Bye, ctl::Clock, ctl::Other>;

// A control packet decoded; nothing when the bytes are no control packet at all.
std::optional<Ctl> parse_ctl(std::span<const std::uint8_t> bytes);

// A name from the network made safe for status texts and logs: invalid UTF-8 and control
// characters (C0, DEL, C1, U+2028, U+2029) become U+FFFD, and the result is cut at 64
// characters.
std::string clean_name(std::span<const std::uint8_t> bytes);

// The answers to a received CK, in order; `extra` counts the follow-up exchanges left.
std::vector<Bytes> clock_replies(std::uint32_t ssrc, std::uint64_t now, std::uint8_t count,
                                 std::uint64_t ts1, std::uint64_t ts2, std::uint8_t& extra);

// The session clock: 100-microsecond units from `start` to `at`, 0 before it.
std::uint64_t clock_at(std::chrono::steady_clock::time_point start,
                       std::chrono::steady_clock::time_point at);

// One link's counters, as the packet functions read and write them.
struct Counters {
  std::chrono::steady_clock::time_point start{};
  std::uint32_t ssrc = 0;
  std::uint16_t seq = 0;
  std::uint8_t running = 0;
};

// One RTP-MIDI packet carrying `list` (at most kMaxList bytes), stamped `clock`; advances seq.
Bytes rtp(Counters& c, std::span<const std::uint8_t> list, std::uint64_t clock);

// Calls `on_midi` once per MIDI message of a received data packet, in order.
void deliver(Counters& c, const MidiFn& on_midi, std::span<const std::uint8_t> packet);

// The command list for raw MIDI bytes: full messages, delta time 0 between them, no running
// status; unfinished messages dropped. May be empty.
Bytes build_list(std::span<const std::uint8_t> midi);

// Bytes as "[90, 3C]".
std::string hex_list(std::span<const std::uint8_t> bytes);

}  // namespace rtpmidi
