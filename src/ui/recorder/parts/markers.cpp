/*
 * Draws a take's marker list and turns clicks on it into engine commands. Rows are drawn from the
 * props, but adding, renaming and deleting read the markers again from the mirror, change that
 * copy and send the whole list back, so a row drawn earlier can't bring back an old list. Clicking
 * a row seeks, provided the take is in the player. Marker frames count at the take's rate and
 * playback frames at the player's, so both directions convert between them.
 */
#include <fmt/format.h>

#include <algorithm>

#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/texts.hpp"

namespace ui::recorder {

using namespace ui::vdom;

// Part seconds are dropped. 34800000 frames at 48000 are 725 seconds: 0 hours, 725 / 60 = 12
// minutes, 5 seconds, so "00:12:05".
std::string marker_time(std::uint64_t frame, std::uint32_t rate) {
  const std::uint64_t s = frame / rate_or_one(rate);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

VNode markers_list(const markers_listProps& p) {
  auto& engine = use_context<connection::Engine>();
  // The marker being renamed, in a cell shared by the handlers of different renders. Writing it
  // renders nothing; setting the prompt does.
  auto& target = use_hook<std::shared_ptr<std::optional<proto::Marker>>>(
      [] { return std::make_shared<std::optional<proto::Marker>>(); });
  auto prompt = use_signal(std::optional<std::string>());
  // Set on pointerdown, which comes before the click, so it is up to date when the rename button
  // opens the prompt.
  auto touch = use_signal(false);
  const auto take = p.take;
  const std::uint32_t rate = rate_or_one(p.rate);
  const auto player_rate = p.player_rate;
  // Replaces the take's whole list, so callers must pass the markers they want to keep too. The
  // take's name is captured by value because the handlers outlive the props reference.
  const auto set_markers = [engine, take](std::vector<proto::Marker> markers) {
    engine.send_with(proto::cmd::SetMarkers{.take = take, .markers = std::move(markers)}, true);
  };

  auto caption = el("div")
                     .cls("horizontal")
                     .child(el("span")
                                .cls("cv-device-caption fill")
                                .child(text(fmt::format("Markers \u00b7 {}", p.markers.size()))));
  if (p.can_add)
    caption.child(button({.text = "+ Add",
                          .hint = "At the playhead if this take is playing, else at the start",
                          .onclick = [engine, take, rate, player_rate, set_markers](const Event&) {
                            std::uint64_t at = 0;
                            // Without a playback meter the marker goes to frame 0. Multiplying
                            // before dividing keeps the part seconds: player frame 88200 at 44100
                            // becomes 48000 * 88200 / 44100 = 96000.
                            if (player_rate)
                              if (const auto& pm = engine.meters.peek().playback)
                                at = rate * pm->frame / rate_or_one(*player_rate);
                            auto markers = markers_now(engine, take);
                            // Named from the list just read, so the name is free in the list that
                            // is sent.
                            auto name = next_marker(markers);
                            markers.emplace_back(at, std::move(name));
                            set_markers(std::move(markers));
                          }}));

  auto section =
      el("div")
          .cls("cv-pane-sec cv-rec-markers")
          .on("pointerdown", [touch](const Event& e) { touch.set(e.data.pointer_type != "mouse"); })
          .child(std::move(caption));
  if (p.markers.empty()) {
    section.child(el("span").cls("cv-device-sub").child(text("No markers")));
  } else {
    auto rows = el("div").cls("cv-pane-scroll cv-bar-in-margin cv-rec-marker-rows");
    // For the spans around the row's buttons: the button gets its click first, then the span stops
    // it, so renaming or deleting doesn't also seek.
    const ListenOptions stop{.stop = true};
    for (std::size_t i = 0; i < p.markers.size(); ++i) {
      const auto marker = p.markers[i];
      // The index keeps the keys apart when two markers share a frame.
      auto row = el("div").cls("cv-rec-marker").with_key(fmt::format("{}:{}", i, marker.first));
      if (player_rate) {
        row.attr("data-press", "true");
        // The reverse of the conversion for adding: marker frame 96000 at 48000 becomes 88200 for
        // a player at 44100. The divisor can't be 0 after rate_or_one.
        const std::uint64_t to = marker.first * *player_rate / rate;
        row.on("click",
               [engine, to](const Event&) { engine.send_with(proto::cmd::Seek{to}, true); });
      }
      auto rename = el("span")
                        .on(
                            "click", [](const Event&) {}, stop)
                        .child(button({.text = "\u270e",
                                       .hint = "Rename this marker",
                                       .onclick = [target, prompt, marker](const Event&) {
                                         *target = marker;
                                         prompt.set(marker.second);
                                       }}));
      auto remove =
          el("span")
              .on(
                  "click", [](const Event&) {}, stop)
              .child(button({.text = "\u2715",
                             .hint = "Delete this marker (asks first)",
                             .onclick = [engine, take, marker, set_markers](const Event&) {
                               alert::ask(engine.alerts,
                                          fmt::format("Delete the marker {}?", marker.second),
                                          std::nullopt, "Delete",
                                          [engine, take, marker, set_markers] {
                                            // Read on the answer and not on the click, as the list
                                            // may change while the question is up.
                                            auto markers = markers_now(engine, take);
                                            // Compares frame and name together, so another marker
                                            // with the same name at a different frame stays.
                                            std::erase(markers, marker);
                                            set_markers(std::move(markers));
                                          });
                             }}));
      rows.child(
          std::move(row)
              .child(
                  el("span").cls("label cv-rec-time").child(text(marker_time(marker.first, rate))))
              .child(el("span").cls("label fill nowrap-elipsis").child(text(marker.second)))
              .child(std::move(rename))
              .child(std::move(remove)));
    }
    section.child(std::move(rows));
  }
  if (prompt.get()) {
    const bool by_touch = touch.get();
    section.child(el("div")
                      .cls(by_touch ? "cv-strip-modal cv-prompt-hidden" : "cv-strip-modal")
                      .child(component(file_browser::name_prompt,
                                       file_browser::name_promptProps{
                                           .value = prompt,
                                           .title = "Rename this marker",
                                           .ok_label = "Rename",
                                           .hidden = by_touch,
                                           .on_ok = [engine, take, target, prompt, set_markers] {
                                             // The text is taken before the prompt is cleared on
                                             // the next step; clearing closes the prompt even when
                                             // the name turns out empty.
                                             const auto name =
                                                 marker_name(prompt.peek().value_or(""));
                                             prompt.set(std::nullopt);
                                             if (name.empty() || !*target) return;
                                             auto markers = markers_now(engine, take);
                                             // Looks for the marker as it was when the prompt
                                             // opened. If its frame or name has changed since, or
                                             // it is gone, nothing is sent.
                                             const auto it = std::find(markers.begin(),
                                                                       markers.end(), **target);
                                             if (it == markers.end()) return;
                                             it->second = name;
                                             set_markers(std::move(markers));
                                           }})));
  }
  return section;
}

}  // namespace ui::recorder
