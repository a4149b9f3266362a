#pragma once
// What the console keeps beside its modes: the gestures across faders, the done mark (each a
// store the root provides per window), and what one send fader cell shows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::app::console {

// An all-faders (strip ids) or all-outputs (connection ids) gesture.
template <class T>
struct AllGesture {
  struct Drag {
    std::vector<std::pair<T, float>> levels;  // the followers at the start, in page order
    T anchor{};                               // the fader moved by hand that drives it
    float anchor_start = 0.0f;
    bool operator==(const Drag&) const = default;
  };
  std::vector<T> held;  // touched by hand while another fader drives the gesture
  std::optional<Drag> drag;
  bool operator==(const AllGesture&) const = default;
};

// The gestures in progress across the strip faders and the output (send) faders; the console
// and Outputs pages write them, a fader's end or unmount ends its part.
struct Gestures {
  rx::Signal<AllGesture<proto::StripId>> fader{AllGesture<proto::StripId>{}};
  rx::Signal<AllGesture<proto::ConnId>> output{AllGesture<proto::ConnId>{}};
};

// The places that show a done mark, its text, and when it was set.
struct DoneMark {
  std::vector<Place> places;
  std::string_view text;  // one of the program's fixed texts
  task::TimePoint stamp;
  bool operator==(const DoneMark&) const = default;
};
// The done mark the console's columns show, set by a swap, a paste, a strip file's load or reset.
struct JustDone {
  rx::Signal<std::optional<DoneMark>> mark{std::optional<DoneMark>{}};
};

// What one send fader cell shows.
namespace send_cell {
struct Send {
  proto::Connection conn;
  float level = 0.0f;
  bool operator==(const Send&) const = default;
};
struct NoSend {
  std::string label;  // "Group" or "No output"
  std::vector<proto::StripId> add;
  proto::SendKind takes = proto::SendKind::Group;
  bool operator==(const NoSend&) const = default;
};
struct Members {
  std::vector<std::pair<proto::ConnId, float>> sends;
  std::size_t members = 0;
  bool operator==(const Members&) const = default;
};
}  // namespace send_cell
struct SendCell : std::variant<send_cell::Send, send_cell::NoSend, send_cell::Members> {
  using variant::variant;
  bool operator==(const SendCell&) const = default;
};

// The distinct plain strips on slots [start, end) with their fader levels, in slot order,
// without `moved` when `exclude` is set.
std::vector<std::pair<proto::StripId, float>> fader_followers(
    const std::vector<proto::Strip>& strips, const Slots& slots, std::size_t start, std::size_t end,
    bool exclude, proto::StripId moved);

// Sets the done mark on `places` for 550 ms (a newer mark replaces it and keeps its own time).
void show_done(const JustDone& done, std::vector<Place> places, std::string_view text);

// The done mark on every place that holds one of `strips` (none without a state).
void show_done_on(const JustDone& done, rx::ReadSignal<std::optional<proto::MixerState>> state,
                  const std::vector<proto::StripId>& strips, std::string_view text);

}  // namespace ui::app::console
