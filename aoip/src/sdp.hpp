#pragma once
// SAP/SDP: the text and datagram that announce one sent AES67 stream, and the listening side's
// reading of what other devices announce. Pure: no sockets, no clocks (times come in as ms).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aoip::sdp {

using Identity = std::array<std::uint8_t, 8>;

// One sent stream, as written into its SDP text. Addresses are IPv4 in host order.
struct Stream {
  std::string name;
  std::string info;
  std::string encoding{"L24"};
  std::uint8_t payload_type = 98;
  std::uint32_t group = 0;
  std::uint16_t port = 0;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  double ptime = 1;  // ms
  Identity clock{};
  std::uint8_t domain = 0;
  std::uint32_t media_offset = 0;
  std::uint32_t origin = 0;
  std::uint64_t session = 0;
  std::uint64_t version = 0;
};

// "2 channels: 01, 02".
std::string info_text(std::uint32_t channels);
// One 1 ms packet at 48 and 96 kHz; 48 or 96 frames at the 44.1 kHz family (1.09 ms).
double ptime_ms(std::uint32_t rate);
// The twelve CR LF lines.
std::string write(const Stream& s);
// The whole SAP datagram around an SDP text.
std::vector<std::uint8_t> sap(std::uint32_t origin, std::uint16_t hash, bool deletion,
                              std::string_view text);

// Session id, version and SAP message hash of one sent stream.
struct Ids {
  std::uint64_t session = 0;
  std::uint64_t version = 0;
  std::uint16_t hash = 0;
  bool operator==(const Ids&) const = default;
};
// `unix_seconds` before 1970 counts as 1; endpoint ids above 255 count as 255.
Ids initial(std::int64_t unix_seconds, std::uint64_t endpoint_id, std::size_t index);
// Version + 1; the hash's low 5 bits advance by one (31 wraps to 0), the rest stays.
void bump(Ids& ids);

struct Ptp {
  Identity id{};
  std::uint8_t domain = 0;
  bool operator==(const Ptp&) const = default;
};

// What a heard announcement describes. Every field takes part in "unchanged".
struct Desc {
  std::string name;
  std::string info;
  std::string encoding;
  std::uint64_t channels = 1;
  double ptime = 1;
  std::uint32_t group = 0;
  std::uint32_t rate = 0;
  std::uint32_t media_offset = 0;
  std::optional<Ptp> ptp;
  std::uint16_t port = 0;
  std::uint8_t payload_type = 0;
  bool operator==(const Desc&) const = default;
};

// The SDP text of an announcement, or nothing when it does not describe one stream we can list.
std::optional<Desc> parse(std::string_view text);

struct Heard {
  bool deletion = false;
  std::uint32_t origin = 0;
  Desc desc;
};

// One SAP datagram: version 1, IPv4, neither encrypted nor compressed, UTF-8 SDP, and not from
// one of `own` addresses (the console never lists its own streams).
std::optional<Heard> read(std::span<const std::uint8_t> datagram,
                          std::span<const std::uint32_t> own);

// "001dc1fffe123456", or empty without a leader.
std::string leader_hex(const std::optional<Ptp>& ptp);

struct Entry {
  Desc desc;
  std::uint32_t origin = 0;
  std::uint64_t last_seen_ms = 0;
  std::uint64_t interval_ms = 30000;
};

// The heard streams, keyed by (group, port), in the order first heard, at most 256.
class Table {
 public:
  // True when the list others see changed.
  bool hear(const Heard& h, std::uint64_t now_ms);
  // Drops streams silent for three of their intervals; true when any went.
  bool expire(std::uint64_t now_ms);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace aoip::sdp
