#pragma once
// The Layout screen's modes that other screens read or end (the root, the top bar, the strip
// files menu, the console).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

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

// The Layout screen's modes; the root provides one per window.
struct LayoutModes {
  using Pair = std::optional<std::pair<proto::StripId, proto::StripId>>;
  // The strip list's filter; never reset.
  rx::Signal<Show> show{Show{}};
  // The strips picked up to be moved, in order.
  rx::Signal<std::optional<std::vector<proto::StripId>>> moving{
      std::optional<std::vector<proto::StripId>>{}};
  // The Layout list's range pick is under way: the last strip of a range from the selected
  // strip is to be tapped.
  rx::Signal<bool> ranging{false};
  rx::Signal<Pair> pending_pair{Pair{}};
  // The slot-locking mode is on.
  rx::Signal<bool> locking{false};
  // The two ends of a range pick in the strip list, anchor first.
  rx::Signal<Pair> range{Pair{}};
  // The show and add popups are open.
  rx::Signal<bool> showing{false};
  rx::Signal<bool> adding{false};
};

}  // namespace ui::app::stores
