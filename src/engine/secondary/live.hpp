#pragma once
// STAND-IN until the inter-application link lands: the live state of one running link that
// the follower manager touches — its cue press queue and the notices it holds for the user —
// behind one lock. The link end itself fills the cue report and drains the presses.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine::secondary {

struct CueReport {
  std::uint32_t number = 0;
  std::string name;
  std::uint32_t flags = 0;  // bits 0-3 selected, selected_plays, any_plays, pad_view; 4 control_off
  std::uint64_t at_ns = 0;
};

// The link end's status as the manager reads it (stand-in): the peer's name and the link's
// name and network under its lock, the counters without.
struct EndStatus {
  std::mutex mu;
  std::string peer, name, network;
  std::atomic<std::uint64_t> late{0}, holes{0}, empty{0}, saved{0};
  std::atomic<std::int64_t> margin_us{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::uint32_t> control{0};
  std::atomic<bool> no_beacons{false};
  std::atomic<std::uint32_t> leeway{0};
  struct Dropout {
    std::uint64_t at_ns = 0;
    std::uint64_t frames = 0;
  };
  std::vector<Dropout> dropouts;  // under mu

  void set_name(std::string n);
  void set_network(std::string n);
  // Forgets dropouts more than an hour before now; how many remain and the longest.
  std::pair<std::uint32_t, std::uint64_t> last_hour(std::uint64_t now_ns);
};

struct Live {
  static constexpr std::size_t kPresses = 16;
  struct Press {
    std::uint8_t kind = 0;
    std::uint64_t at_ns = 0;
  };

  std::shared_ptr<EndStatus> status = std::make_shared<EndStatus>();
  std::mutex mu;
  std::optional<CueReport> cue;
  std::vector<Press> presses;
  std::vector<std::string> notices;

  // Queues a pending notice unless an equal one is pending; true when queued.
  bool notice(std::string text);
  // Queues a press (kind = the cue action + 1); the kind of a press dropped to make it fit or
  // dropped itself, if any.
  std::optional<std::uint8_t> press(std::uint8_t kind, std::uint64_t now_ns);
  std::vector<std::string> take_notices();
};

// "Play", "Stop", "Stop All", "Next", "Previous", else "A command".
const char* press_name(std::uint8_t kind) noexcept;

}  // namespace engine::secondary
