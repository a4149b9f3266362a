#pragma once
// The bell: the count of notices that came since the list was last open, the popup with every
// notice newest first (time, text, offer buttons) and Clear, and the newest notice toasted
// for 4 s beside it. And the offer buttons of an engine's notice: raise the budgets, or run
// the named strips late, each with the link change the offer asks for.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/link.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::notices {

// How long a toast stays.
inline constexpr auto kToastFor = std::chrono::seconds(4);

// Takes the notice store and the top bar's menus from the context.
vdom::VNode notifications();

struct raise_offerProps {
  Raises raise;
  std::optional<proto::LinkWant> then;
  bool operator==(const raise_offerProps&) const = default;
};

// What the offer still offers against `state`: none, or the raise button's (label, kept
// raises), the late button's (label, strips, handling) and the asked link list.
struct RaiseOffer {
  std::optional<std::pair<std::string, Raises>> raise;
  std::optional<std::tuple<std::string, std::vector<proto::StripId>, proto::Late>> late;
  std::optional<std::vector<proto::LinkConfig>> links;
  bool operator==(const RaiseOffer&) const = default;
};
std::optional<RaiseOffer> offer_of(const raise_offerProps& p, const proto::MixerState* state);

// Takes the engine handle from the context.
vdom::VNode raise_offer(const raise_offerProps& p);

}  // namespace ui::notices
