#pragma once
// Pieces of the recorder screen that many screens share: the modal scrim around a popup, the
// box that shows one port, track or strip, the rows those boxes show, and the other tab's memo
// (whether the console records and which take plays).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::recorder {

namespace row_kind {
struct Port {
  bool operator==(const Port&) const = default;
};
struct Strip {
  proto::StripId id;
  bool operator==(const Strip&) const = default;
};
}  // namespace row_kind
using RowKind = std::variant<row_kind::Port, row_kind::Strip>;

struct PortRow {
  proto::HwPort port;  // a strip row's: device "strip", the id cut to the channel's 16 bits
  std::string label;
  std::vector<std::string> strips;
  RowKind kind;  // a strip row's carries the full strip id
  std::optional<proto::StripId> feed;
  std::optional<std::uint8_t> color;
  bool picked = false;
  bool present = true;
  bool operator==(const PortRow&) const = default;
};

// A row's list key: a strip row's by its full id, since its channel cannot hold it.
std::string row_key(const PortRow& row);

// One row per track of the kind (a strip track also of the same strip), in list order.
std::vector<PortRow> track_rows(const std::vector<proto::TrackInfo>& tracks,
                                const proto::TrackKind& kind);
// The row of a strip.
PortRow strip_row(const proto::MixerState& state, proto::StripId strip, proto::Width width,
                  bool picked, std::vector<std::string> strips);
// The strip the first strip-sourced route on the row's output port comes from.
std::optional<proto::StripId> strip_on_output(const proto::MixerState& state, const PortRow& row);

struct popup_scrimProps {
  vdom::Children content;
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(popup_scrimProps, (), (content, on_close))

// A `cv-strip-modal` around the content, closed by a mouse press and release on it.
vdom::VNode popup_scrim(const popup_scrimProps& p);

struct port_boxProps {
  PortRow row;
  vdom::Callback<void()> on_tap;
  bool disabled = false;
};
BOOST_DESCRIBE_STRUCT(port_boxProps, (), (row, on_tap, disabled))

vdom::VNode port_box(const port_boxProps& p);

// What a box names of the strips on a port, the one rule of every port box: all of them, or
// past three the first two and a count ("Ch 1, Ch 17 and 47 more", held together by no-break
// spaces), "Not patched" for none; the hint names them all where the box counts, else empty.
struct PortNames {
  std::string shown;
  std::string hint;
};
PortNames port_names(const std::vector<std::string>& strips);
// The port box's class.
std::string box_class(const PortRow& row);

struct OtherTab {
  bool recording = false;
  std::optional<std::string> played;
  bool operator==(const OtherTab&) const = default;
};
OtherTab other_tab_of(const proto::MixerState* state);
// The memo of the engine's mirror; it notifies only when the pair changes.
rx::Memo<OtherTab> use_other_tab();

}  // namespace ui::recorder
