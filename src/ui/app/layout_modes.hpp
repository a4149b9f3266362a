#pragma once
// The Layout screen's mode signals that other screens read or end (the root, the top bar, the
// strip files menu, the console): alive for the whole run.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::layout_screen {

// Which strips the strip list shows; only `Template` carries an id.
struct Show {
  enum Kind : std::uint8_t { All, ThisLayer, NoLayer, Template, NoTemplate, Control };
  Kind kind = All;
  std::uint32_t template_ = 0;
  static Show of_template(std::uint32_t id) { return Show{Template, id}; }
  bool operator==(const Show& o) const {
    return kind == o.kind && (kind != Template || template_ == o.template_);
  }
};

// The strip list's filter; never reset.
inline rx::Global<Show> SHOW{[] { return Show{}; }};

// The strips picked up to be moved, in order.
inline rx::Global<std::optional<std::vector<proto::StripId>>> MOVING{
    [] { return std::optional<std::vector<proto::StripId>>{}; }};
// The Layout list's range pick is under way: the last strip of a range from the selected strip
// is to be tapped.
inline rx::Global<bool> RANGING{[] { return false; }};
inline rx::Global<std::optional<std::pair<proto::StripId, proto::StripId>>> PENDING_PAIR{
    [] { return std::optional<std::pair<proto::StripId, proto::StripId>>{}; }};
// The slot-locking mode is on.
inline rx::Global<bool> LOCKING{[] { return false; }};
// The two ends of a range pick in the strip list, anchor first.
inline rx::Global<std::optional<std::pair<proto::StripId, proto::StripId>>> RANGE{
    [] { return std::optional<std::pair<proto::StripId, proto::StripId>>{}; }};
// The show and add popups are open.
inline rx::Global<bool> SHOWING{[] { return false; }};
inline rx::Global<bool> ADDING{[] { return false; }};

}  // namespace ui::layout_screen
