#pragma once
// The one language of tap points: the list a strip offers, option values and labels, and
// the close of the send-strip popup with where it returns to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/tap.hpp"
#include "src/settings/store.hpp"
#include "src/uikit/rx/signal.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::app::strip {

using Order = strip_dsp::params::Order;

// The variant name ("DeEsser") and the display name ("De-esser") of a stage.
std::string_view stage_variant(strip_dsp::params::Stage s);
std::string_view stage_display(strip_dsp::params::Stage s);

std::vector<proto::Tap> tap_choices(const Order& order, const proto::Tap& chosen);
// ("default", "Default · …") first, then (value, label) of each tap choice.
std::vector<std::pair<std::string, std::string>> send_tap_choices(const Order& order,
                                                                  const proto::Tap& chosen,
                                                                  const proto::Tap& fallback);
std::string tap_value(const proto::Tap& tap);
// Never fails: what it cannot read is PreFader.
proto::Tap tap_from(std::string_view value);
std::string tap_text(const proto::Tap& tap, const Order& order);

// Where the send-strip popup returns to: nowhere, the Console without a selection, or the
// Console at (layer, slot).
namespace from_home {
struct Unselected {
  bool operator==(const Unselected&) const = default;
};
struct At {
  std::uint16_t layer = 0;
  std::uint64_t slot = 0;
  bool operator==(const At&) const = default;
};
}  // namespace from_home
using FromHome = std::optional<std::variant<from_home::Unselected, from_home::At>>;
// Where the send strip's popup was opened from; the root provides it.
struct SendFromHome {
  rx::Signal<FromHome> from{FromHome{}};
};

// Shows `parent`'s Outputs again, and the Console when the popup was opened from there,
// selecting `parent` at the remembered place when `state` still holds it there.
void close_send_strip(const settings::SettingsStore& settings, const SendFromHome& home,
                      proto::StripId parent, const proto::MixerState* state);

}  // namespace ui::app::strip
