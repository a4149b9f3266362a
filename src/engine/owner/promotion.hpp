#pragma once
// Which device takes the clock when the clock device is lost: a pure decision on the state
// and what the tick passes, turned into an acting master by the caller.

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace engine {

namespace promotion_answer {
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
// The chosen clock device itself holds the clock again.
struct Back {
  bool operator==(const Back&) const = default;
};
struct Take {
  std::string id;
  bool operator==(const Take&) const = default;
};
}  // namespace promotion_answer
using Promotion =
    std::variant<promotion_answer::Unchanged, promotion_answer::Back, promotion_answer::Take>;

// The device the console wants as its clock: the acting master, else the chosen device.
std::optional<std::string> wanted_clock(const proto::MixerState& state);

// Present now, not the wanted device, not tried during this loss and not input-only.
bool can_take_clock(const proto::MixerState& state, const std::string& id,
                    const std::set<std::string>& tried);

Promotion promotion(const proto::MixerState& state, const std::vector<std::string>& candidates,
                    bool must_move, const std::set<std::string>& tried);

// The display name of a device id: the chosen device, then the followers, then the devices
// present; the id itself when no record knows it, "?" without one.
std::string device_label(const proto::MixerState& state, const std::optional<std::string>& id);

}  // namespace engine
