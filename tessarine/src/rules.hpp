#pragma once
// The link end's decisions as pure functions of their inputs, so every table of them is tested
// without threads or sockets: claims and their expiry, asks, tick arithmetic, resend ranges,
// dropout runs and the Auto leeway's ten-second window.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessarine/src/net.hpp"
#include "tessarine/src/ring.hpp"
#include "tessarine/src/wire.hpp"

namespace tessarine::clock_end {

inline constexpr std::uint64_t kSecond = 1'000'000'000ull;

// Below 20 ms of frames a leeway counts as short: claims then expire after 3 s.
bool short_leeway(std::uint64_t leeway, std::uint32_t rate);
// A claim refreshed at `since` has expired at `now`.
bool claim_expired(std::uint64_t since, std::uint64_t now, std::uint64_t leeway,
                   std::uint32_t rate);

struct Holder {
  std::uint64_t since = 0;
  net::Addr from;
  std::optional<net::Addr> reply;
  wire::Name name;
  std::uint32_t id = 0;
};

enum class ClaimOutcome : std::uint8_t { New, Renewal, Held, BlockTooLong };

// What a Claim from `from` meets. `current` is the holder, if any, before expiry is applied.
ClaimOutcome decide_claim(const std::optional<Holder>& current, const net::Addr& from,
                          const wire::Claim& claim, std::uint64_t now, std::uint64_t leeway,
                          std::uint32_t rate, std::uint32_t engine_block,
                          std::uint32_t max_block);
// The refusal reason of an outcome (1 held, 3 block), 0 for a grant.
std::uint8_t refusal_reason(ClaimOutcome o);

// The reply address for cue traffic a Claim gives: its sender's IP with the port, when the
// reply kind is 3 and the port not 0.
std::optional<net::Addr> reply_address(const net::Addr& from, const wire::Claim& claim);

// The Ask filter: drops a zero sequence and any not newer than the last accepted of a claim.
struct AskFilter {
  std::uint32_t id = 0;
  std::uint32_t seq = 0;
  bool accept(std::uint32_t claim_id, std::uint32_t q);
};

enum Answer : std::uint8_t {
  kApplied = 1,
  kOutOfRange = 2,
  kBusy = 4,  // the last change is under 1 s old, or the ask could not be stored
  kNotAllowed = 6,
};
struct AskRules {
  std::uint32_t ask_min = 8;
  std::uint32_t ask_max = 19200;
  bool auto_ok = true;
  std::uint8_t peer_control = 0;
};
// 0 when the ask is accepted (left for the engine), else its answer code.
std::uint8_t check_ask(const wire::Ask& ask, const AskRules& rules);
inline std::uint64_t answer_word(std::uint8_t code, std::uint32_t seq) {
  return (std::uint64_t{code} << 24) | (std::uint64_t{seq} << 32);
}

// Tick length and position for the engine at `position` with block `block`.
struct TickAt {
  std::uint32_t length = 0;
  std::uint64_t position = 0;
};
TickAt tick_at(std::uint64_t position, std::uint32_t block, std::uint32_t period, bool add_extra,
               std::uint32_t largest_block);
// Where a peer that keeps the leeway filled sends up to after a Tick at `position` of `length`
// frames: the engine reads its next block from position + length at the latest, and the whole
// leeway must lie ready beyond that when it does. Less falls inside the reader's look-ahead
// fade at a short leeway (20 ms with blocks of 256 needs 496 frames there).
std::uint64_t peer_send_end(std::uint64_t position, std::uint32_t length, std::uint64_t leeway);

// Missing frames of the receive ring between its read position and min(top, read + capacity),
// as ranges [first, end), at most `out.size()`.
struct Range {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool operator==(const Range&) const = default;
};
std::size_t missing_ranges(const ring::Ring& r, std::span<Range> out);
// Resends are asked for only while the leeway is at least 3 ms of frames.
bool resend_allowed(std::uint64_t leeway, std::uint32_t rate);

// A run of missing frames the tick thread follows between passes.
struct DropoutRecord {
  std::uint64_t position = 0;
  std::uint64_t missing = 0;
  std::uint64_t span = 0;
  std::uint64_t gap_ms = 0;
  std::uint64_t fill = 0;
  bool operator==(const DropoutRecord&) const = default;
};
class DropoutWatch {
 public:
  // One pass: the engine's hole count, its receive position, whether the highest heard position
  // moved, and the gap-free fill now. A closed run gives its record (gap_ms left 0).
  std::optional<DropoutRecord> pass(std::uint64_t holes, std::uint64_t rx_position,
                                    bool heard_moved, std::uint64_t fill, std::uint32_t rate);

 private:
  bool started_ = false;
  bool open_ = false;
  std::uint64_t prev_holes_ = 0;
  std::uint64_t prev_rx_ = 0;
  std::uint64_t fill_ = 0;
  std::uint64_t last_growth_ = 0;
  DropoutRecord run_;
};

// Milliseconds from frames in 0.1 ms steps.
double frames_ms(std::uint64_t frames, std::uint32_t rate);

// The Auto leeway's window, run every 10 s while Auto is on.
struct AutoState {
  bool grew_last = false;
  std::uint64_t starved_last = 0;
  std::uint32_t quiet = 0;
  std::uint64_t quiet_max = 0;
};
struct AutoInput {
  std::uint64_t gap_ns = 0;  // the largest gap of the window, or the time since the last packet
  std::uint32_t rate = 48000;
  std::uint32_t base = 0;
  std::uint32_t ceiling = 0;
  std::uint64_t starved = 0;  // the engine's starved-read count now
  bool leeway_changed = false;
  bool connected = false;
};
struct AutoChange {
  bool grew = false;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint64_t gap_frames = 0;  // grew: the gap; shrank: the quiet maximum
};
inline constexpr std::uint32_t kQuietWindows = 180;
// Changes `leeway` by compare-and-set (a change by the engine meanwhile wins) and says what
// changed.
std::optional<AutoChange> auto_window(AutoState& s, const AutoInput& in,
                                      std::atomic<std::uint64_t>& leeway);

}  // namespace tessarine::clock_end
