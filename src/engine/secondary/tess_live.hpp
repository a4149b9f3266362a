#pragma once
// The live state of one link that its control thread, the stream opener and the follower
// registry share: notices for the user, the cue the peer last reported, and cue presses
// waiting to be sent. Each list has its own lock; none is held with another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessarine/src/clock_end.hpp"

namespace engine::tess {

struct HeardCue {
  std::string name;
  std::chrono::steady_clock::time_point heard_at;
  std::uint32_t value = 0;
  std::uint16_t flags = 0;
  bool operator==(const HeardCue&) const = default;
};

struct Press {
  std::uint8_t action = 0;  // 1 Play, 2 Stop, 3 Stop All, 4 Next, 5 Previous
  std::chrono::steady_clock::time_point at;
};

class Live {
 public:
  explicit Live(std::shared_ptr<tessarine::clock_end::Dev> dev = nullptr) : dev_(std::move(dev)) {}

  // The link end's status (the same object its threads write); null without an end.
  tessarine::clock_end::Status* status() const { return dev_ ? &dev_->status : nullptr; }
  const std::shared_ptr<tessarine::clock_end::Dev>& dev() const { return dev_; }

  // Appends the text unless an equal one is pending, then logs it as a warning.
  void notice(std::string text);
  std::vector<std::string> take_notices();

  // Replaces the heard cue (none clears it) and raises the changed flag.
  void set_cue(std::optional<HeardCue> cue);
  std::optional<HeardCue> cue() const;
  bool take_cue_changed() { return cue_changed_.exchange(false); }

  // Queues a press, at most kPresses: Stop All clears the queue first; a Stop meeting a full
  // queue evicts its first press that is neither Stop nor Stop All; any other press meeting a
  // full queue is dropped. Answers the action dropped (the evicted one or the press itself).
  static constexpr std::size_t kPresses = 16;
  std::optional<std::uint8_t> press(std::uint8_t action, std::chrono::steady_clock::time_point at);
  std::vector<Press> take_presses();
  // Whether a peer holds the link with a control address the cue commands go to.
  bool control_on() const;

 private:
  std::shared_ptr<tessarine::clock_end::Dev> dev_;
  mutable std::mutex cue_mu_, asks_mu_, notices_mu_;
  std::optional<HeardCue> cue_;
  std::vector<Press> asks_;
  std::vector<std::string> notices_;
  std::atomic<bool> cue_changed_{false};
};

}  // namespace engine::tess
