#pragma once
// The console's small shared helpers: titles, send knobs, latency budgets, default names,
// stepping across layers, runs of strips, send gesture bases and the ranking of route ends.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/slots.hpp"

namespace ui::app::console {

using Labelled = std::pair<std::string, proto::Connection>;
using SendLevel = std::pair<proto::ConnId, float>;
using SelectedSlot = std::optional<std::pair<std::uint16_t, std::uint64_t>>;

// The strip's level sends in the outputs page's order, at most 16, labelled "→ " and the far
// end.
std::vector<Labelled> send_knobs(const proto::MixerState& state, proto::StripId strip);

// The level of send `conn` and those of the other level sends of its column (the owner's when
// it leaves a send strip); none for anything but a level send of a strip.
std::optional<std::pair<float, std::vector<SendLevel>>> output_base(const proto::MixerState& state,
                                                                    proto::ConnId conn);

// Samples by which the strip's planned chain exceeds its budget (0 within it).
std::uint32_t over_budget(const proto::MixerState& state, const proto::Strip& strip);

// The name, or for an unnamed send strip "owner › destination" and " +n" more destinations.
std::string strip_title(const proto::MixerState& state, const proto::Strip& strip);

// The control strip's members (console order), as the first route of each into `bus`.
std::vector<SendLevel> routed_sends(const proto::MixerState& state, proto::StripId control,
                                    proto::StripId bus);
std::vector<std::string> member_titles(const proto::MixerState& state, proto::StripId control);

// "label · count" of the ordinary strips of a template (or of none); empty without templates.
std::string template_caption(const proto::MixerState& state, std::optional<std::uint32_t> id);

// `count` names from a base, numbering on from its trailing number; each at most 64
// characters.
std::vector<std::string> numbered_names(std::string_view base, std::size_t count);

// The next (or previous) plain strip from the strip's place, a strip on several layers only at
// its first place: (strip, layer, slot).
std::optional<std::tuple<proto::StripId, std::uint16_t, std::uint64_t>> next_on_layers(
    const proto::MixerState& state, const SelectedSlot& selected, std::uint16_t layer,
    proto::StripId strip, bool backwards);

// The plain channels a run of `count` places covers from the strip's place; the strip alone
// when it has no place.
std::vector<proto::StripId> patch_run(const proto::MixerState& state, const SelectedSlot& selected,
                                      std::uint16_t layer, proto::StripId strip, std::size_t count);

// The level of send `conn` among the shown sends into `bus`, and the others' levels; none when
// it is not shown.
std::optional<std::pair<float, std::vector<SendLevel>>> send_base(
    const proto::MixerState& state, const Slots& slots, std::size_t start, std::size_t end,
    proto::StripId bus, proto::ConnId conn);

// (kind, index, channel): ports by device (clock device, then followers, unknown last) and
// channel, then strips in console order, solo buses, oscillators.
using RankKey = std::tuple<std::uint8_t, std::size_t, std::uint16_t>;
inline constexpr std::size_t RANK_LAST = std::numeric_limits<std::size_t>::max();

class SendRank {
 public:
  explicit SendRank(const proto::MixerState& state);
  RankKey of(const proto::Source& end) const;
  RankKey of(const proto::Dest& end) const;
  std::size_t device_rank(std::string_view device) const;
  std::size_t strip_rank(proto::StripId id) const;

 private:
  std::vector<std::string> devices_;
  std::vector<proto::StripId> order_;
};
SendRank send_rank(const proto::MixerState& state);

}  // namespace ui::app::console
