// One TCP connection to a console's native protocol: rate-limited sends, the decoded stream
// applied to the value cache and the session's node tree, and the bookkeeping the session
// reads to tell which of its requests were answered.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/preamp/native.hpp"

namespace engine::preamp {

// Times on the session's injected clock.
using Instant = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

// The console's node tree as the session keeps it across links.
struct Tree {
  static constexpr std::size_t kMaxPaths = 16384;
  std::map<std::string, std::pair<std::uint32_t, native::Kind>> names;  // path → (hash, kind)
  std::map<std::uint32_t, native::Kind> kinds;
  std::map<std::uint32_t, std::uint32_t> parents;  // hash → hash of the node listed to find it
  std::set<std::string> done;                      // paths whose listing ended with End
  std::string firmware;                            // the firmware the tree was read from
  std::set<std::string> quiet;                     // folders taken as read after a silence
};

// Keys of lines logged once per console session; a full set logs no new lines.
class Said {
 public:
  static constexpr std::size_t kMax = 4096;
  // True when the key is new and was added.
  bool first(const std::string& key);
  std::size_t size() const { return keys_.size(); }
  void forget(const std::string& key) { keys_.erase(key); }
  void clear() { keys_.clear(); }

 private:
  std::set<std::string> keys_;
};

// The console's address with its port, as log lines and texts print it: 192.168.1.20:2222.
std::string address_text(const sockaddr_in& address);

class Link {
 public:
  static constexpr std::size_t kBuffer = 65536;
  static constexpr int kMaxReads = 4;
  static constexpr std::size_t kPerSecond = 20;

  // Connects (1 s), sets no-delay and the 250 ms write and 50 ms read time-outs, sends the
  // channel selection and logs the connection. The error is "no connection to {}: {}".
  static tl::expected<Link, std::string> open(const std::string& serial, const sockaddr_in& address,
                                              Instant now);
  // Takes a connected stream socket (tests use a socket pair): read and write time-outs set,
  // the channel selection sent.
  static tl::expected<Link, std::string> adopt(int fd, Instant now);

  Link(Link&& other) noexcept;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // Writes one message unless the link failed or 20 went out in the last second.
  bool send(const native::Bytes& bytes, Instant now);
  // Reads what the console sent (up to four full buffers) and applies it; true when anything
  // the session cares about happened.
  bool receive(Tree& tree, Said& said, const std::string& serial, Instant now);

  const native::Decoder& decoder() const { return decoder_; }
  int fd() const { return fd_; }

  // A write in flight until its read-back confirms it or it counts as missed.
  struct Landing {
    std::string label;  // "{group} {channel} {parameter}"
    std::string group;
    std::uint16_t channel = 0;
    Instant written_at{};
    std::string parameter;
    std::uint32_t node = 0;
    float value = 0;
    std::uint8_t fix = 2;  // 0 polarity cleared, 1 unmuted, 2 any other write
    bool recall = false;   // a recall write, counted in the summary when confirmed
    bool snapped = false;  // sent rounded to the node's grid
  };

  std::deque<Instant> sent_at;
  std::vector<Landing> landings;
  std::optional<std::string> listing;
  Instant last_definition{};
  std::uint64_t listed = 0;
  std::uint32_t listing_node = 0;
  std::optional<std::string> failure;
  bool answered = false;
  std::uint32_t answered_node = 0;
  Instant connected_at{}, ticked_at{}, next_poll{}, minute_start{};
  Duration slowest{};
  std::uint64_t sent_at_minute = 0;
  Duration slowest_before{};
  std::optional<std::pair<std::uint32_t, Instant>> asked;
  std::map<std::uint32_t, std::pair<native::Value, Instant>> values;
  std::map<std::uint32_t, Instant> asked_at;
  std::map<std::uint32_t, std::uint32_t> tries;
  std::uint64_t polls = 0;
  std::uint64_t sent = 0;
  std::uint32_t misses = 0;
  bool all_read = false;

 private:
  Link(int fd, Instant now);
  void apply(const native::Token& token, Tree& tree, Said& said, const std::string& serial,
             Instant now, bool& result);

  int fd_ = -1;
  native::Decoder decoder_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace engine::preamp
