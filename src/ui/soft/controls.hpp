#pragma once
// The soft controls' state in a window: the controls held down, the releases kept for a retry,
// the control and the actions picked on the mapping page, how many buttons the console's
// column has room for, the fader flip and the page to go back to when sends on the faders end.
// The root provides one per window; the control surfaces act through the root's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/soft/words.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::soft {

// One control held down: where, what (resolved), what to put back, by which pointer.
struct Held {
  proto::Place place;
  proto::Target target;
  bool put_back = false;
  std::int32_t pointer = 0;
  bool operator==(const Held&) const = default;
};

struct Pending {
  proto::Target target;
  bool value = false;
  double at = 0;  // seconds since the reference instant
  bool operator==(const Pending&) const = default;
};
// Releases of engine state kept for a retry once the link is back: at most 16, one per
// target, recorded under one session name.
struct Releases {
  std::vector<Pending> pending;
  std::optional<std::string> session;
  bool operator==(const Releases&) const = default;
};
inline constexpr std::size_t kMaxReleases = 16;

struct Controls {
  rx::Signal<std::vector<Held>> held{std::vector<Held>{}};
  rx::Signal<Releases> releases{Releases{}};
  // The last press on a soft control came from a pointer that is not a mouse.
  rx::Signal<bool> pressed_by_touch{false};
  // The control picked for mapping, and whose actions the mapping page lists.
  rx::Signal<proto::Place> picked_place{proto::Place{proto::place::Soft{0}}};
  rx::Signal<What> picked_what{What{what::Console{}}};
  // The number of soft buttons the console's column last had room for.
  rx::Signal<std::uint8_t> buttons_shown{std::uint8_t{0}};
  // Fader flip: not saved.
  rx::Signal<bool> flip{false};
  // The page to go back to when sends on the faders end.
  rx::Signal<std::optional<std::pair<settings::View, settings::Section>>> page_before_sends{
      std::optional<std::pair<settings::View, settings::Section>>{}};
};

}  // namespace ui::soft
