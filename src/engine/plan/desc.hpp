#pragma once
// The graph description: one node per strip and per solo bus in use, one edge per signal
// path, each with its latencies and alignment delay. Plain data that assembly turns into a
// plan; nodes and edges keep their identity across rebuilds through their keys, and what
// loses its key fades out as a ghost.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <variant>
#include <vector>

#include "src/engine/plan/records.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "strip-dsp/src/params.hpp"

namespace engine::plan {

using strip_dsp::params::Order;
using strip_dsp::params::Stage;

struct NodeKey {
  std::uint32_t strip = 0;  // the strip id, or for a solo bus the complement of its number
  std::uint32_t version = 0;
  bool operator==(const NodeKey&) const = default;
};

struct KeySource {
  std::uint32_t strip = 0;
  std::uint8_t mode = 2;  // 0 before the source's fader, 1 after it, 2 no key
  std::uint32_t delay = 0;
  bool present() const { return mode != 2; }
  bool operator==(const KeySource&) const = default;
};

// Tap kinds at a source node.
namespace tap_kind {
inline constexpr std::uint8_t kInput = 0;
inline constexpr std::uint8_t kFaderPoint = 1;
inline constexpr std::uint8_t kOutput = 2;
inline constexpr std::uint8_t kAfterInsert = 3;
inline constexpr std::uint8_t kAfterStage = 4;
inline constexpr std::uint8_t kAfterAutomix = 5;
inline constexpr std::uint8_t kListen = 6;
inline constexpr bool has_param(std::uint8_t k) {
  return k == 3 || k == 4 || k == 6;
}
}  // namespace tap_kind

struct NodeDesc {
  std::vector<std::uint32_t> after;  // latency after each insert slot (with a host latency)
  KeySource key_source;              // the gate's side chain
  KeySource comp_key_source;         // the compressor's
  std::shared_ptr<StripRt> strip_rt;
  NodeKey key;
  std::uint64_t channels = 1;
  std::shared_ptr<sandbox::SandboxRt> sandbox;
  std::shared_ptr<AutomixGroupRt> automix;
  std::uint32_t latency = 0;
  std::uint32_t lane_a = 0;
  std::uint32_t lane_b = 0;
  std::uint32_t host_latency = 0;
  std::uint32_t delay = 0;
  std::uint32_t arrival = 0;
  std::uint32_t late = 0;
  bool held = false;
  Order order = strip_dsp::params::kDefaultOrder;
  std::uint8_t lane_byte = 0;

  // The latency of the node's signal at a tap point.
  std::uint32_t tap_delay(std::uint8_t kind, std::uint8_t param) const;
  // Position of a stage in the order (7 when absent).
  std::size_t position(Stage s) const;
  bool fader_first() const { return position(Stage::Fader) < position(Stage::Inserts); }
};

namespace edge_end {
struct HwOut {
  std::uint64_t key = 0;  // first channel
  std::uint64_t channels = 1;
  bool operator==(const HwOut&) const = default;
};
struct RecTrack {
  std::uint32_t strip = 0;
  std::uint64_t channels = 1;
  bool operator==(const RecTrack&) const = default;
};
}  // namespace edge_end
using EdgeEnd = std::variant<edge_end::HwOut, NodeKey, edge_end::RecTrack>;

// Why an edge exists; the variant index is the kind's number.
namespace edge_kind {
struct Conn {
  std::uint32_t id = 0;
  bool operator==(const Conn&) const = default;
};
struct SoloSend {
  std::uint8_t bus = 0;
  std::uint32_t strip = 0;
  bool operator==(const SoloSend&) const = default;
};
struct Follow {
  std::uint8_t bus = 0;
  bool operator==(const Follow&) const = default;
};
struct Listen {
  std::uint8_t bus = 0;
  Stage stage = Stage::Gate;
  std::uint32_t strip = 0;
  bool operator==(const Listen&) const = default;
};
struct Record {
  std::uint32_t strip = 0;
  bool operator==(const Record&) const = default;
};
}  // namespace edge_kind
using EdgeKind = std::variant<edge_kind::Conn, edge_kind::SoloSend, edge_kind::Follow,
                              edge_kind::Listen, edge_kind::Record>;

struct EdgeKey {
  EdgeEnd to;
  bool from_node = false;
  std::uint8_t tap = 0;
  std::uint8_t tap_param = 0;                 // counts only for tap kinds 3, 4 and 6
  std::variant<NodeKey, std::uint64_t> from;  // source node, or first hardware key
  EdgeKind kind;
  std::uint64_t channels = 1;
  std::uint32_t delay = 0;
  bool follows_mute = false;

  bool operator==(const EdgeKey& o) const;
  std::size_t hash() const;
  const NodeKey* from_key() const { return std::get_if<NodeKey>(&from); }
  const NodeKey* to_key() const { return std::get_if<NodeKey>(&to); }
};

struct EdgeDesc {
  EdgeKey key;
  std::shared_ptr<EdgeRt> edge_rt;
};

struct NodeKeyHash {
  std::size_t operator()(const NodeKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.strip} << 32) | k.version);
  }
};
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const noexcept { return k.hash(); }
};

struct DescKeys {
  std::unordered_set<NodeKey, NodeKeyHash> nodes;
  std::unordered_set<EdgeKey, EdgeKeyHash> edges;
};

struct Desc {
  std::vector<NodeDesc> nodes;
  std::vector<EdgeDesc> edges;
  DescKeys keys() const;
  bool empty() const { return nodes.empty() && edges.empty(); }
};

// Makes the runtime records the state names and the records lack: one per strip,
// connection, solo send (a strip's `solo_to`) and usable solo bus, the console and delay
// group limiters and the oscillators. Parameter sync does this before every description;
// records already there are kept.
void ensure_records(Records& records, const proto::MixerState& state);

// A strip's input delay in frames at `rate`: the model's count, so every client shows the
// same number, held at half a second (24000 frames while no clock device is open).
std::uint32_t input_delay(const proto::MixerState& state, const proto::Strip& s,
                          std::uint32_t rate);

// The description of the state's graph. Refreshes the automix group records, the solo bus
// record, the version table and the over-budget flag, and logs "graph over a latency
// budget: plays late, paths not aligned" on entering that state.
Desc describe(Records& records, const proto::MixerState& state);

}  // namespace engine::plan
