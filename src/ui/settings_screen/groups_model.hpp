#pragma once
// What the Delay Groups tab shows of the mirrored state: each group's output grids, the
// budget figures, the live output counts; the output toggle and the limiter a field shows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::settings_screen {

struct OutCell {
  std::uint16_t channel = 0;
  bool lit = false;  // in this group
  bool dim = false;  // in another named group
  std::string key;
  std::string device;
  std::string number;
  std::string title;
  bool operator==(const OutCell&) const = default;
};

struct GroupView {
  float budget = 0;
  std::vector<std::pair<std::string, std::vector<OutCell>>> blocks;
  std::size_t missing = 0;
  bool operator==(const GroupView&) const = default;
};

struct GroupsModel {
  float main_budget = 0;
  std::vector<std::pair<std::uint32_t, std::int64_t>> latency;  // Main first
  std::uint32_t rate = 48000;
  std::vector<GroupView> views;
  std::vector<std::pair<std::string, std::size_t>> names;  // (name, live outputs)
  bool operator==(const GroupsModel&) const = default;
};

// An open device of the console: (id, label, output count), clock device then followers.
struct OpenDevice {
  std::string id;
  std::string label;
  std::uint16_t outputs = 0;
};
std::vector<OpenDevice> open_devices(const proto::MixerState& state);

std::vector<GroupView> group_views(const proto::MixerState& state);
GroupsModel groups_model(const proto::MixerState& state);
// The model without the latency figures, which need the whole state.
GroupsModel groups_layout(const proto::MixerState& state);
// The outputs of `group` that lie on an open device within its outputs.
std::vector<std::pair<std::string, std::uint16_t>> live_outputs(const proto::MixerState& state,
                                                                const proto::DelayGroup& group);
void toggle_output(std::vector<proto::DelayGroup>& groups, std::size_t row,
                   std::pair<std::string, std::uint16_t> output);
// "Group {n}" for an unnamed group (1-based).
std::string group_name(const std::string& name, std::size_t number);
// The status line: "{S} samples at {:.1} kHz · {:.1} ms left", and whether it warns.
std::pair<std::string, bool> budget_line(std::uint32_t samples, std::int64_t left,
                                         std::uint32_t rate);

// The limiter of group `index` (0 Main) in the state; the default one without it.
proto::Limiter engine_limiter(const proto::MixerState* state, std::size_t index);
// An edit made here shows while it differs from the engine's and is under a second old.
struct PendingLimiter {
  proto::Limiter limiter;
  task::TimePoint at;
  bool operator==(const PendingLimiter&) const = default;
};
proto::Limiter shown_limiter(const proto::Limiter& engine,
                             const std::optional<PendingLimiter>& pending, task::TimePoint now);

}  // namespace ui::settings_screen
