// One console's session: the inputs wanted from it, the stored values to recall, its node tree
// and open link, the writes waiting and in flight, and the entries the engine publishes. It
// belongs to the console's thread alone.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/preamp/link.hpp"
#include "src/engine/preamp/want.hpp"

namespace engine::preamp {

// One write the session wants to make. Alternatives: Float, Int.
using Put = std::variant<float, std::int32_t>;
std::string debug(const Put& p);

// A mixer input as the session keys it: device and channel (the width does not count).
using PortKey = std::pair<std::string, std::uint16_t>;
PortKey key_of(const proto::HwPort& port);

// A console input: group and channel.
using Input = std::pair<std::string, std::uint16_t>;
// (group, channel, parameter), in that order.
using Target = std::tuple<std::string, std::uint16_t, std::string>;

// Reads the node at a path: its current value, or its float range.
struct Lookup {
  const Tree& tree;
  const Link* link;
  const native::Value* value(const std::string& path) const;
  std::optional<std::array<float, 3>> range(const std::string& path) const;
  std::optional<std::uint32_t> hash(const std::string& path) const;
};

// The console input routed to a card-fed want's card channel; channel 0 means none.
std::optional<Input> feed_of(const proto::PreampWant& want, const Lookup& lookup);
// The preamp of a console input and its name. `who` names the caller in the once-per-process
// warning about a gain outside its range (the full thread name: short names collide).
std::optional<std::pair<proto::Amp, std::string>> amp_of(const Lookup& lookup, const std::string& group,
                                                         std::uint16_t channel, const std::string& who);
// The writes that bring a preamp to stored values: gain first, then 48 V.
std::vector<std::pair<std::string, Put>> recalls(const proto::SavedPreamp& saved, const proto::Amp& amp);

struct Recalled {
  std::vector<std::string> not_taken;
  std::uint64_t gains = 0, snapped = 0, phantom_on = 0, phantom_off = 0;
};

class Console {
 public:
  Console(std::string serial, const rt::Clock& clock);

  void take(ToConsole message);
  // One pass over the open link; false when there is none or the pass was skipped.
  bool tick();
  void close(std::string reason);
  void failed(const std::string& reason);
  bool locked(const Tree& tree, const Link* link) const;
  void recall(Link& link);
  // `held`, when given, gets the ports whose entries show what the engine had because their
  // recall runs: they are not what the console holds.
  std::vector<proto::Preamp> entries(const Link* link, std::vector<proto::HwPort>* held = nullptr);
  std::optional<Instant> heard(const proto::Preamp& entry) const;

  Instant now() const { return Instant{static_cast<std::int64_t>(clock_.now_ns())}; }

  const std::string serial;
  std::string thread_name;  // the full name of the console's thread, for once-per-process keys
  std::optional<proto::Ipv4> address;
  std::vector<proto::PreampWant> wants;
  SavedList saved;
  std::uint64_t saved_generation = 0;
  bool saved_known = false;
  Tree tree;
  std::optional<Link> link;
  std::uint32_t failures = 0;
  Instant next_attempt{};
  std::vector<proto::Preamp> preamps;
  std::optional<std::string> notice;
  std::vector<std::string> put_back;
  std::optional<Instant> put_back_noticed;
  std::vector<proto::HwPort> gave_up;
  Recalled recalled;
  std::map<PortKey, Input> feeds;
  std::map<PortKey, std::uint8_t> recall_tries;
  std::map<PortKey, Instant> put_back_at;
  std::map<Target, float> landed;
  Said said;
  std::map<Target, Put> outbox;
  std::set<PortKey> recall_pending;
  // Recall writes waiting in `outbox`: counted in the summary once the console reads them back.
  std::map<Target, Put> recall_queued;
  std::set<PortKey> lock_pending;

 private:
  void append_notice(const std::string& text, const char* joint);
  const proto::SavedPreamp* saved_of(const PortKey& port) const;
  proto::SavedPreamp* saved_of(const PortKey& port);
  bool writable_feed(const Input& input) const;
  bool landing_for(const Link& link, const Input& input) const;
  void land(Link& link);
  void queue_clearing(Link& link);
  void flush(Link& link);
  void read_tree(Link& link);
  void minute(Link& link);

  const rt::Clock& clock_;
};

}  // namespace engine::preamp
