// The console's native protocol as the engine speaks it: the escaped byte stream with its
// channel selection, the tokens, node definitions and the messages the engine sends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace engine::preamp::native {

using Bytes = std::vector<std::uint8_t>;

// A node value. Alternatives in wire order: Int, Float, Str.
using Value = std::variant<std::int32_t, float, std::string>;

namespace kind {
struct Node {
  bool operator==(const Node&) const = default;
};
struct Float {
  float min = 0;
  float max = 0;
  std::int32_t steps = 0;
  bool operator==(const Float&) const = default;
};
struct Int {
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool operator==(const Int&) const = default;
};
struct Enum {
  bool operator==(const Enum&) const = default;
};
struct Str {
  bool operator==(const Str&) const = default;
};
struct Other {
  bool operator==(const Other&) const = default;
};
}  // namespace kind

// A node's type as its definition states it.
using Kind = std::variant<kind::Node, kind::Float, kind::Int, kind::Enum, kind::Str, kind::Other>;

namespace token {
struct Value {
  std::uint32_t node = 0;  // the node selected when the value was decoded
  native::Value value;
  bool operator==(const Value&) const = default;
};
struct Select {
  std::uint32_t node = 0;
  bool operator==(const Select&) const = default;
};
struct Definition {
  std::string name;
  Kind kind;
  std::uint32_t parent = 0;
  std::uint32_t hash = 0;
  std::uint16_t index = 0;
  bool operator==(const Definition&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
struct Skip {
  bool operator==(const Skip&) const = default;
};
}  // namespace token

using Token = std::variant<token::Value, token::Select, token::Definition, token::End, token::Skip>;

// Debug texts for log lines: Int(5), Float(1.5), Str("a"); Float { min: -3.0, max: 45.5,
// steps: 0 }. Text is escaped (quotes, backslashes, control characters), since a console's
// string must not forge or break a log line.
std::string debug(const Value& v);
std::string debug(const Kind& k);

// Whether a value of this kind may be stored for a node of that kind.
bool takes(const Kind& k, const Value& v);

// Values equal as the cache compares them: same alternative, floats as numbers.
bool same(const Value& a, const Value& b);

// 0xD7, the hash big-endian, the payload; every 0xDF of the result escaped as 0xDF 0xDE.
Bytes hashed(std::uint32_t hash, std::span<const std::uint8_t> payload);
Bytes set_int(std::uint32_t hash, std::int32_t value);
Bytes set_float(std::uint32_t hash, float value);
Bytes definitions_request(std::uint32_t hash);
Bytes data_request(std::uint32_t hash);
// The channel-1 selection (also the poll when no node is due) and the root's definitions.
inline const Bytes kSelectChannel1{0xDF, 0xD1};
inline const Bytes kRootDefinitions{0xDA, 0xDD};

// Text bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

// The per-connection decoder: escape state, channel, the bytes not yet parsed and the current
// node. A new connection starts a new decoder.
class Decoder {
 public:
  // De-escapes the bytes, parses every whole token into `out` (appending) and keeps an
  // incomplete last token for the next call. On a parse failure the failure text is returned;
  // the caller drops what this read decoded.
  tl::expected<void, std::string> feed(std::span<const std::uint8_t> bytes, std::vector<Token>& out);

  bool channel_known() const { return channel_known_; }
  std::uint8_t channel() const { return channel_; }
  std::uint32_t node() const { return node_; }
  std::span<const std::uint8_t> pending() const {
    return {pending_.data() + start_, pending_.size() - start_};
  }

 private:
  void unescape(std::span<const std::uint8_t> bytes);
  tl::expected<void, std::string> parse(std::vector<Token>& out);

  bool escape_ = false;
  bool channel_known_ = false;
  std::uint8_t channel_ = 0;
  Bytes pending_;
  std::size_t start_ = 0;  // parsed bytes at the front of pending_, dropped lazily
  std::uint32_t node_ = 0;
};

// The largest definition body the 4-byte length may announce.
inline constexpr std::uint32_t kMaxDefinition = 65536;

}  // namespace engine::preamp::native
