/*
 * Builds the popup that switches a take's tracks on and off, one box per track. A click, All and
 * None go through one function, which reports a new list of switched-off tracks to the caller and,
 * if the take is in the player, also sends one command per track. The boxes read their state from
 * the player during playback and from the caller's list otherwise. Tracks that aren't inputs are
 * shown but can't be switched.
 */
#include <fmt/format.h>

#include <algorithm>

#include "src/proto/records/devices/naming.hpp"
#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/screen/screen.hpp"

namespace ui::recorder {

using namespace ui::vdom;

VNode tracks_popup(const tracks_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  use_close_slot(use_context<ScreenState>().open_tracks, p.on_close);
  const auto* state = engine.keyed->shape();
  const bool playing = p.playback.take == p.take.name;
  std::vector<std::uint16_t> inputs;
  for (std::size_t i = 0; i < p.take.tracks.size() && i <= 0xffff; ++i)
    if (std::holds_alternative<proto::track_kind::Input>(p.take.tracks[i].kind))
      inputs.push_back(static_cast<std::uint16_t>(i));
  // During playback an input that the player doesn't list counts as off; without playback an input
  // is on unless the list names it.
  const auto on_of = [&](std::uint16_t i) {
    if (playing)
      return std::any_of(p.playback.tracks.begin(), p.playback.tracks.end(),
                         [&](const auto& t) { return t.index == i && t.on; });
    return std::find(p.off.begin(), p.off.end(), i) == p.off.end();
  };
  const auto count = std::count_if(inputs.begin(), inputs.end(), on_of);

  const auto off = p.off;
  const auto on_change = p.on_change;
  // Removes `ids` from the list first and adds them back when switching off, so no index comes
  // twice: {1, 3} with 3 switched off again stays one 1 and one 3. Captures copies, as it runs
  // from clicks after the render.
  const auto switch_to = [engine, off, inputs, on_change, playing](std::vector<std::uint16_t> ids,
                                                                   bool on) {
    auto next = off;
    std::erase_if(next, [&](auto i) { return std::find(ids.begin(), ids.end(), i) != ids.end(); });
    if (!on)
      for (const auto i : ids)
        if (std::find(inputs.begin(), inputs.end(), i) != inputs.end()) next.push_back(i);
    // Reported during playback too, so the choice is still there once the take has left the
    // player.
    on_change(std::move(next));
    if (playing)
      for (const auto i : ids)
        engine.send_with(proto::cmd::SetPlayTrack{.track = i, .on = on}, true);
  };

  auto grid = el("div").cls("cv-device-grid");
  // Without a state there are no port names, and the rows fall back to the track's label.
  const std::optional<proto::NamingView> naming =
      state ? std::optional(proto::naming_of(*state)) : std::nullopt;
  for (std::size_t i = 0; i < p.take.tracks.size() && i <= 0xffff; ++i) {
    const auto& t = p.take.tracks[i];
    const auto index = static_cast<std::uint16_t>(i);
    const bool input = std::holds_alternative<proto::track_kind::Input>(t.kind);
    const bool on = input && on_of(index);
    auto row = el("div")
                   .cls(!input ? "cv-device-box cv-rec-track reference"
                        : on   ? "cv-device-box cv-rec-track selected"
                               : "cv-device-box cv-rec-track")
                   .with_key(fmt::format("{}", i));
    // The handler keeps `on` as it was drawn, and a click asks for the opposite.
    if (input)
      row.attr("data-press", "true").on("click", [switch_to, index, on](const Event&) {
        switch_to({index}, !on);
      });
    if (playing) {
      const auto& pt = p.playback.tracks;
      // The meter's name uses the position in the player's list, not the track index: if the
      // player lists tracks 0 and 2, track 2 gets "p1-0".
      const auto at =
          std::find_if(pt.begin(), pt.end(), [&](const auto& x) { return x.index == index; });
      if (at != pt.end())
        row.child(
            el("div")
                .cls("cv-rec-track-meter")
                .attr("data-meter", fmt::format("p{}-0", at - pt.begin()))
                .child(el("div").cls("cv-meter-parts").child(el("div").cls("cv-rec-track-fill"))));
    }
    std::string sub = !input ? fmt::format("{}, for a DAW", t.label)
                      : t.plays_to && naming
                          ? "\u2192 " + proto::port_label(*naming, "In", *t.plays_to)
                          : t.label;
    row.child(el("span")
                  .cls("cv-device-name")
                  .child(text(t.strips.empty() ? t.label : t.strips.front())))
        .child(el("span").cls("cv-device-sub").child(text(std::move(sub))));
    grid.child(std::move(row));
  }

  const auto on_close = p.on_close;
  auto header =
      el("div")
          .cls("cv-strip-path")
          .child(el("span")
                     .cls("cv-strip-title")
                     .child(text(fmt::format("Tracks \u00b7 {} of {} play", count, inputs.size()))))
          .child(el("div").cls("fill"))
          .child(
              button({.text = "All",
                      .onclick = [switch_to, inputs](const Event&) { switch_to(inputs, true); }}))
          .child(
              button({.text = "None",
                      .onclick = [switch_to, inputs](const Event&) { switch_to(inputs, false); }}))
          .child(close_button([on_close] { on_close(); }));
  return popup_frame(p.on_close, std::move(header),
                     el("div").cls("cv-pane-scroll cv-bar-in-margin").child(std::move(grid)));
}

}  // namespace ui::recorder
