#pragma once
// The consoles heard on the network: at most 32, in arrival order, never dropped for age;
// the menu shows the ones heard within the last 5 s.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/menu_bar/ip.hpp"

namespace engine::menu_bar {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxHeard = 32;
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr auto kFresh = std::chrono::seconds(5);

struct Heard {
  std::string name;        // cleaned, at most 64 characters
  IpAddr addr;             // sender of its last datagram
  std::uint16_t port = 0;  // its web remote port, never 0
  Clock::time_point seen;  // arrival of its last datagram
  bool operator==(const Heard&) const = default;
};

// The process-wide list and its lock.
struct HeardList {
  std::mutex mutex;
  std::vector<Heard> entries;
};
HeardList& heard();

// A datagram's name as shown: control characters (U+0000–U+001F, U+007F–U+009F) dropped,
// then the first 64 characters (code points, never a part of one). Bytes that are not
// UTF-8 count as control characters. Empty when nothing visible is left (only white space).
std::string clean_name(std::string_view raw);

// Same name (byte for byte) and port: updated in place. Otherwise appended, after the
// entry heard longest ago made room when the list is full.
void note(std::vector<Heard>& list, Heard h);

// Heard less than 5 whole seconds ago.
bool fresh(Clock::time_point seen, Clock::time_point now);

// One console item of the menu.
struct Shown {
  std::string title;  // "{name} ({address})"
  std::string url;    // "http://{address}:{port}"
  bool operator==(const Shown&) const = default;
};

// The fresh entries by name (byte-wise), then address; ties keep list order.
std::vector<Shown> shown(const std::vector<Heard>& list, Clock::time_point now);

}  // namespace engine::menu_bar
