/*
 * Builds two recorder popups: one maps a take's input tracks to the ports they play into, the
 * other picks which strips and outputs to record. Each render reads the engine's keyed state,
 * which may be null, lays out boxes from it and ends in the same scrim frame. Clicks don't alter
 * that state; they send a command through the engine. Handlers run after the render has returned,
 * so they capture copies and not references to its locals.
 */
#include <fmt/format.h>

#include <algorithm>

#include "shared-ui/src/icons.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/widgets/channel_picker.hpp"

namespace ui::recorder {

using namespace ui::vdom;

// The close callback goes to the scrim alone. A header that wants a cross must bring its own
// close_button, as both popups here do.
VNode popup_frame(vdom::Callback<void()> on_close, VNode header, VNode body) {
  auto box = el("div").cls("cv-strip-browser").child(std::move(header)).child(std::move(body));
  return component(popup_scrim, popup_scrimProps{.content = children_of({std::move(box)}),
                                                 .on_close = on_close});
}

VNode close_button(std::function<void()> close) {
  return button({.icon = shared_ui::icons::DELETE, .onclick = [close](const Event&) { close(); }});
}

// Fills the slot for as long as the popup is mounted, so code outside can close it by calling the
// slot. The scope's cleanup empties it again; a closer called later then finds nothing to run. The
// returned bool only gives the hook a value to keep.
void use_close_slot(const CloseSlot& slot, vdom::Callback<void()> close) {
  use_hook<bool>([&] {
    slot.set([close] { close(); });
    component_scope().on_cleanup([slot] { slot.set(std::nullopt); });
    return true;
  });
}

// Each row points into p.take.tracks, so rows is good for this render only; the click handlers
// take indexes, ports and finished maps by value instead.
VNode remap_popup(const remap_popupProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  auto selected = use_signal(std::size_t{0});
  use_close_slot(screen.open_remap, p.on_close);
  const auto* state = engine.keyed->shape();
  // The first member is the track's index in the whole take, which is what the command is keyed
  // by, not its place in this list. With tracks Output, Input, Input the rows carry 1 and 2.
  std::vector<std::pair<std::uint16_t, const proto::TrackInfo*>> rows;
  for (std::size_t i = 0; i < p.take.tracks.size(); ++i)
    if (std::holds_alternative<proto::track_kind::Input>(p.take.tracks[i].kind))
      rows.emplace_back(static_cast<std::uint16_t>(i), &p.take.tracks[i]);
  // The signal outlives a render, so a take that now has fewer inputs could leave it past the end.
  // The empty case is split off because size() - 1 would wrap around.
  const std::size_t sel = rows.empty() ? 0 : std::min(selected.get(), rows.size() - 1);
  // A track mapped to nullopt plays into its origin. Listing every input track that way undoes all
  // remaps in one command.
  proto::TrackMap recorded;
  for (const auto& r : rows) recorded.emplace_back(r.first, std::nullopt);
  const auto matched = state ? proto::match_tracks(*state, p.take) : proto::TrackMap{};
  const auto name = p.take.name;
  const auto send = [engine, name](proto::TrackMap map) {
    engine.send_with(proto::cmd::RemapTracks{.take = name, .map = std::move(map)}, true);
  };
  const auto on_close = p.on_close;

  auto header =
      el("div")
          .cls("cv-strip-path")
          .child(el("span").cls("cv-strip-title").child(text("Which input each track plays into")))
          .child(el("div").cls("fill"))
          .child(button({.text = "Match strip names",
                         .hint = "Each track to the input its strip is on now",
                         .onclick = [send, matched](const Event&) { send(matched); }}))
          .child(button({.text = "As recorded",
                         .onclick = [send, recorded](const Event&) { send(recorded); }}))
          .child(close_button([on_close] { on_close(); }));

  // A track names the strips it was recorded through as a port box names the strips on its
  // port: a track that a layer's worth took reads two names and a count, not its first strip
  // alone, every name in its hint.
  const auto track_name = [](const proto::TrackInfo& t) {
    // A track with no strips shows its own label and has no hint, so its row gets no title
    // attribute.
    return t.strips.empty() ? PortNames{t.label, {}} : port_names(t.strips);
  };
  auto list = el("div").cls("cv-pane-scroll cv-bar-in-margin cv-rec-marker-rows");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [shown, hint] = track_name(*rows[i].second);
    auto row = el("div");
    if (!hint.empty()) row.attr("title", std::move(hint));
    list.child(
        std::move(row)
            .attr("data-press", "true")
            .cls(i == sel ? "cv-device-box cv-rec-track selected" : "cv-device-box cv-rec-track")
            .with_key(fmt::format("{}", rows[i].first))
            .on("click", [selected, i](const Event&) { selected.set(i); })
            .child(el("span").cls("cv-device-name").child(text(std::move(shown))))
            .child(el("span").cls("cv-device-sub").child(text(rows[i].second->label))));
  }

  auto right = el("div").cls("cv-device-pane");
  if (rows.empty()) {
    right.child(el("span").cls("cv-strip-empty").child(text("This take has no inputs to play")));
  } else {
    const auto& track = *rows[sel].second;
    // An explicit mapping wins; without one the track's origin is the box shown as selected.
    const auto target = track.plays_to.value_or(track.origin);
    const auto index = rows[sel].first;
    const auto origin = track.origin;
    const std::size_t count = rows.size();
    auto grid = el("div").cls("cv-device-grid cv-cols-4");
    if (state) {
      const auto naming = proto::naming_of(*state);
      for (const auto& port : proto::patched_ports(*state)) {
        const auto [strips, hint] = port_names(proto::strips_fed_by(*state, port));
        auto box = el("div");
        if (!hint.empty()) box.attr("title", hint);
        grid.child(std::move(box)
                       .attr("data-press", "true")
                       .cls(port == target ? "cv-device-box selected" : "cv-device-box")
                       .with_key(fmt::format("{}:{}", port.device, port.channel))
                       .on("click",
                           [send, selected, index, origin, port, sel, count](const Event&) {
                             // The map holds just this track, unlike the header buttons' maps.
                             // Picking the origin sends nullopt, so the track is stored as
                             // unmapped and not as mapped to its own port.
                             send({{index, port == origin ? std::nullopt : std::optional(port)}});
                             // Moves on to the next track so that a run of clicks assigns them in
                             // turn. With two rows, 0 goes to 1 and 1 stays at 1. count is at
                             // least 1 in this branch, so count - 1 can't wrap.
                             selected.set(std::min(sel + 1, count - 1));
                           })
                       .child(el("span").cls("cv-device-name").child(text(strips)))
                       .child(el("span")
                                  .cls("cv-device-sub")
                                  .child(text(proto::port_label(naming, "In", port)))));
      }
    }
    right
        .child(el("span")
                   .cls("cv-device-caption")
                   .child(text(fmt::format("{} plays into", track_name(track).shown))))
        .child(el("div").cls("cv-pane-scroll cv-bar-in-margin").child(std::move(grid)));
  }
  return popup_frame(p.on_close, std::move(header),
                     el("div")
                         .cls("cv-devices cv-rec-remap")
                         .child(el("div").cls("cv-device-list").child(std::move(list)))
                         .child(std::move(right)));
}

// Sorts rows into the mixer's channel groups, in the order the groups list their strips. A row
// moves out of `left` once placed, so it lands in one section only; what no strip claims goes
// under "Other". With a null state that is every row, and with no rows the result is empty.
std::vector<std::pair<std::string, std::vector<PortRow>>> outs_sections(
    const proto::MixerState* state, const std::vector<PortRow>& rows) {
  std::vector<std::pair<std::string, std::vector<PortRow>>> out;
  std::vector<PortRow> left = rows;
  if (state)
    for (const auto& [caption, strips] : edit::channel_groups(*state, std::nullopt)) {
      std::vector<PortRow> bucket;
      for (const auto& choice : strips) {
        const auto id = std::get<0>(choice);
        // The scan goes on after a match, since several rows can have the same feed. erase returns
        // the next element, so the iterator advances only when nothing was removed.
        for (auto it = left.begin(); it != left.end();) {
          if (it->feed == id) {
            bucket.push_back(std::move(*it));
            it = left.erase(it);
          } else {
            ++it;
          }
        }
      }
      // Groups without rows are dropped, so the picker shows no tab or caption for them.
      if (!bucket.empty()) out.emplace_back(caption, std::move(bucket));
    }
  if (!left.empty()) out.emplace_back("Other", std::move(left));
  return out;
}

VNode outs_picker(const outs_pickerProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  const auto& strip_filter = use_context<app::stores::StripFilter>();
  // Clears the open flag however the picker leaves the page, not just when its own close button or
  // scrim is used.
  use_drop([open = screen.outs_picker] { open.set(false); });
  const auto* state = engine.keyed->shape();
  const auto sections = outs_sections(state, p.rows);
  const auto& filter = strip_filter.group.get();
  // Stays unset when the stored group matches no section here; every section is then shown and
  // "All" is lit, while the stored filter is left as it was. If two captions reduce to the same
  // name, the first is taken.
  std::optional<std::size_t> filtered;
  if (filter)
    for (std::size_t i = 0; i < sections.size() && !filtered; ++i)
      if (app::strip::caption_name(sections[i].first) == *filter) filtered = i;

  auto grid = el("div").cls("cv-device-grid");
  // A lone section needs no tabs. A filter can't hide it either: it matches that section or
  // nothing.
  if (sections.size() >= 2) {
    auto tabs = el("div")
                    .cls("horizontal start wrap cv-patch-caption")
                    .child(button({.toggled = !filtered,
                                   .text = "All",
                                   .onclick = [group = strip_filter.group](const Event&) {
                                     group.set(std::nullopt);
                                   }}));
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // The filter holds the reduced caption, because the lookup above compares reduced names; the
      // button still shows the full one.
      const std::string reduced(app::strip::caption_name(sections[i].first));
      tabs.child(button({.toggled = filtered == i,
                         .text = sections[i].first,
                         .onclick = [group = strip_filter.group, reduced](const Event&) {
                           group.set(reduced);
                         }}));
    }
    grid.child(std::move(tabs));
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (filtered && *filtered != i) continue;
    if (!sections[i].first.empty())
      grid.child(
          el("span").cls("cv-device-caption cv-patch-caption").child(text(sections[i].first)));
    for (const auto& row : sections[i].second) {
      const auto port = row.port;
      const auto* strip = std::get_if<row_kind::Strip>(&row.kind);
      // A strip row is toggled by its id. Other rows pass nullopt, which leaves record_toggled to
      // go by the port.
      const auto id = strip ? std::optional(strip->id) : std::nullopt;
      // The state the user saw when clicking: true takes the row out, false adds it. Taking out
      // strip 4 from {4, 1, 4} leaves {1}, and a stereo port adds or removes both of its mono
      // channels.
      const bool on = row.picked;
      auto [names, hint] = port_names(row.strips);
      grid.child(
          component(edit::channel_box,
                    edit::channel_boxProps{
                        .name = std::move(names),
                        .caption =
                            row.present ? row.label : fmt::format("{}: device not open", row.label),
                        .onclick =
                            [engine, port, id, on] {
                              // The settings are read at the click and not at render, as the
                              // command carries the whole set: a copy from an older render would
                              // undo changes made since.
                              engine.send_with(proto::cmd::SetRecordSettings{record_toggled(
                                                   record_now(engine), port, id, on)},
                                               true);
                            },
                        .color = row.color,
                        .selected = on,
                        .hint = std::move(hint)})
              // Device and channel alone repeat: a stereo output and the mono one on its
              // first channel, and strips whose ids share their low 16 bits.
              .with_key(row_key(row)));
    }
  }
  auto header = el("div")
                    .cls("cv-strip-path")
                    .child(el("span").cls("cv-strip-title").child(text("Strips to record")))
                    .child(el("div").cls("fill"))
                    .child(close_button([screen] { close_outs_picker(screen); }));
  return popup_frame([screen] { close_outs_picker(screen); }, std::move(header),
                     el("div")
                         .cls("cv-device-pane cv-flat-pane")
                         .child(el("div")
                                    .cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows")
                                    .child(std::move(grid))));
}

}  // namespace ui::recorder
