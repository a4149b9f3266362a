/*
 * Builds the takes tab: a file browser of takes and folders, a pane of actions for the picked one,
 * and a player bar. A render looks the pick up by name in the given list, so a take that is gone
 * falls back to the hint. User actions leave as commands through the engine or as changes to
 * signals in ScreenState, while the data shown comes in through the props. Switched-off tracks are
 * kept for one take at a time, as a name with a list of track indexes, and play_pick turns that
 * list into what a Play command carries.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/utility/duration_format.hpp"
#include "src/port/unicode.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/texts.hpp"
#include "src/ui/recorder/screen/screen.hpp"

namespace ui::recorder {

using namespace ui::vdom;

namespace {

bool is_input(const proto::TrackInfo& t) {
  return std::holds_alternative<proto::track_kind::Input>(t.kind);
}

// `path` is `base` or lies under it.
bool at_or_under(const std::string& path, const std::string& base) {
  // The strict size test keeps `path[base.size()]` in range, and the slash test keeps siblings
  // apart: "jam/one" lies under "jam", "jam2" does not.
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == '/');
}

// The caller picks the case of `its`: lower case for a row's subtitle, upper case where the text
// stands as a sentence.
std::string unreadable(std::string_view its) {
  return fmt::format("{} {} can't be read", its, proto::kTakeSidecarFile);
}

std::string length_text(float seconds) {
  // NaN and negative values become 0 before the cast, since converting them to an unsigned integer
  // is undefined. Fractions are cut off, so 59.9 counts as 59 seconds.
  const std::uint64_t whole =
      std::isnan(seconds) || seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds);
  return shared_ui::utility::duration_format::format_duration(whole);
}

// The result points into `takes`, so it holds as long as that vector is alive and unchanged. Null
// means either no name or a name that isn't in the list.
const proto::TakeInfo* find_take(const std::vector<proto::TakeInfo>& takes,
                                 const std::optional<std::string>& name) {
  if (!name) return nullptr;
  for (const auto& t : takes)
    if (t.name == *name) return &t;
  return nullptr;
}

}  // namespace

// Folders come first by name without regard to case, then takes with the latest start first.
// Folders "b" and "A" with takes started at 10 and 20 come out as A, b, 20, 10.
std::vector<file_browser::Entry> take_entries(const std::vector<proto::TakeInfo>& takes) {
  std::vector<std::pair<const proto::TakeInfo*, std::string>> order;
  // Sorts pointers, not the takes, and lowers each folder name once here instead of in every
  // comparison. Takes get an empty key because their order doesn't use it.
  order.reserve(takes.size());
  for (const auto& t : takes)
    order.emplace_back(&t, t.folder ? cv::unicode::to_lower(t.name) : std::string());
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    const auto& a = *x.first;
    const auto& b = *y.first;
    if (a.folder != b.folder) return a.folder;
    if (a.folder && x.second != y.second) return x.second < y.second;
    if (!a.folder && a.started != b.started) return a.started > b.started;
    // Settles what is still tied: takes with the same start, and folders that differ only in case,
    // such as "Jam" before "jam".
    return a.name < b.name;
  });
  std::vector<file_browser::Entry> out;
  out.reserve(order.size());
  for (const auto& [t, _] : order) {
    std::optional<std::string> sub;
    // The order of the cases matters: a take that is both unreadable and open shows as unreadable,
    // and length, track count and size appear only when neither holds.
    if (t->folder)
      sub = std::nullopt;
    else if (t->off)
      sub = unreadable("its");
    else if (t->open)
      sub = "recording";
    else
      sub = fmt::format("{} \u00b7 {} \u00b7 {}", length_text(t->seconds),
                        shared_ui::count_text(t->tracks.size(), "track"), per_hour_text(t->bytes));
    // A take's name serves as its path here, which is why the picked path can be looked up as a
    // take name later.
    out.push_back({.path = t->name, .sub = std::move(sub), .folder = t->folder, .off = t->off});
  }
  return out;
}

// No value means nothing was switched off, which differs from an empty list, where every input is
// off. With inputs at 0, 2 and 3, another kind at 1, and `off` = {2}, the result is {0, 3}.
std::optional<std::vector<std::uint16_t>> play_pick(const std::vector<proto::TrackInfo>& tracks,
                                                    const std::vector<std::uint16_t>& off) {
  if (off.empty()) return std::nullopt;
  std::vector<std::uint16_t> out;
  // Indexes travel as 16 bits, so the loop ends at 0xffff; one further would wrap to 0 and name
  // the wrong track.
  for (std::size_t i = 0; i < tracks.size() && i <= 0xffff; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    if (is_input(tracks[i]) && std::find(off.begin(), off.end(), index) == off.end())
      out.push_back(index);
  }
  return out;
}

// The reason why a take or folder can't be changed now, or none. A folder is locked too when the
// take being recorded or played lies anywhere under it. The first match wins, so a running
// recording is named before a playback.
std::optional<std::string> lock_reason(const proto::TakeInfo& picked,
                                       const proto::Recorder& recorder,
                                       const proto::Playback& playback) {
  if (const auto* rec = std::get_if<proto::recorder::Recording>(&recorder);
      rec && at_or_under(rec->take, picked.name))
    return "Stop the recording first";
  if (playback.take && at_or_under(*playback.take, picked.name)) return "Stop the playback first";
  if (picked.off) return unreadable("Its");
  return std::nullopt;
}

// Reads with peek, so the caller doesn't subscribe to the list. A list stored for another take
// counts as none off, because its indexes mean nothing for this one.
std::vector<std::uint16_t> off_tracks_of(const ScreenState& screen, const std::string& take) {
  const auto& [name, off] = screen.off_tracks.peek();
  return name == take ? off : std::vector<std::uint16_t>{};
}

VNode takes_tab(const takes_tabProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& screen = use_context<ScreenState>();
  auto tracks_open = use_signal(false);
  auto remap_open = use_signal(false);
  // Another pick closes both popups.
  use_effect([tracks_open, remap_open, picked = screen.picked_take] {
    (void)picked.get();
    // The read above is there to subscribe the effect to the pick; its value isn't used.
    tracks_open.set(false);
    remap_open.set(false);
  });
  const auto entries = take_entries(p.takes);
  // Null also when the picked name is no longer in the list. The pointer goes into `p.takes` and
  // is used during this render only; the handlers below copy what they need.
  const auto* picked = find_take(p.takes, screen.picked_take.get());
  const auto& stored = screen.off_tracks.get();
  // The same rule as off_tracks_of, but on a value read with get, so the tab renders again when
  // the list changes.
  const auto off_of = [&stored](const proto::TakeInfo& t) {
    return stored.first == t.name ? stored.second : std::vector<std::uint16_t>{};
  };

  // Holds its own copy of the engine, as the handlers run after this render has returned. The
  // result of send_with is passed on to the callbacks that return it.
  const auto send = [engine](proto::Command c) { return engine.send_with(std::move(c), true); };
  const auto on_new_folder = [send](std::string path) {
    return send(proto::cmd::NewTakeFolder{std::move(path)});
  };

  std::vector<VNode> pane;
  if (!picked) {
    pane.push_back(el("span").cls("cv-strip-hint").child(text("Pick a take")));
  } else {
    const auto& take = *picked;
    const bool playing_this = p.playback.take == take.name;
    const auto* rec = std::get_if<proto::recorder::Recording>(&p.recorder);
    // Exact match here, unlike lock_reason: a folder that holds the running recording is locked
    // but doesn't itself count as being recorded.
    const bool being_recorded = (rec && rec->take == take.name) || take.open;
    const auto off = off_of(take);
    std::size_t inputs = 0, playing = 0;
    for (std::size_t i = 0; i < take.tracks.size(); ++i) {
      if (!is_input(take.tracks[i])) continue;
      ++inputs;
      const auto index = static_cast<std::uint16_t>(i);
      // While this take is in the player, the player's own track list decides and an input missing
      // from it counts as off. Otherwise the stored list decides: three inputs with one of them in
      // `off` give "2 of 3".
      const bool on = playing_this
                          ? std::any_of(p.playback.tracks.begin(), p.playback.tracks.end(),
                                        [&](const auto& t) { return t.index == index && t.on; })
                          : std::find(off.begin(), off.end(), index) == off.end();
      if (on) ++playing;
    }

    VNode play = placeholder();
    if (!take.folder) {
      // The first three cases are the same conditions that disable the button, so a disabled Play
      // tells its reason.
      const std::string hint =
          playing_this     ? "It's in the player"
          : take.off       ? "Its files can't be read"
          : being_recorded ? "It's still being recorded"
                           : "Play it into the inputs it was recorded from, beside the live ones";
      // Copied for the click handler, since `take` refers into the props of this render.
      const auto name = take.name;
      const auto tracks = play_pick(take.tracks, off);
      play = button({.text = "\u25b6 Play",
                     .hint = hint,
                     .disabled = being_recorded || take.off || playing_this,
                     .class_ = "cv-strip-go",
                     .onclick = [send, name, tracks](const Event&) {
                       send(proto::cmd::Play{.take = name, .tracks = tracks});
                     }});
    }
    // Rename and delete take their lock from lock_reason, and the browser's entries are passed on
    // unchanged.
    auto actions = component(
        file_browser::pick_actions,
        file_browser::pick_actionsProps{.pick = screen.picked_take,
                                        .folder = take.folder,
                                        .noun = "take",
                                        .blocked = lock_reason(take, p.recorder, p.playback),
                                        .entries = entries,
                                        .on_new_folder = on_new_folder,
                                        .on_rename =
                                            [send](std::string from, std::string to) {
                                              return send(proto::cmd::RenameTake{
                                                  .from = std::move(from), .to = std::move(to)});
                                            },
                                        .on_delete =
                                            [send](std::string path) {
                                              return send(proto::cmd::DeleteTake{std::move(path)});
                                            }});
    VNode tracks_remap = placeholder();
    // Folders and unreadable takes get no track buttons, and further down no markers or popups
    // either.
    if (!take.folder && !take.off) {
      tracks_remap =
          el("div")
              .cls("horizontal cv-rec-take-buttons")
              .child(button({.text = fmt::format("Tracks \u00b7 {} of {}", playing, inputs),
                             .hint = "Which tracks play, on and off live",
                             .onclick = [tracks_open](const Event&) { tracks_open.set(true); }}))
              .child(button({.text = "Remap\u2026",
                             .hint = playing_this ? "Stop the playback first"
                                                  : "Which input each track plays into",
                             .disabled = playing_this || being_recorded,
                             .onclick = [remap_open](const Event&) { remap_open.set(true); }}));
    }
    pane.push_back(el("div")
                       .cls("cv-session-actions")
                       .child(std::move(play))
                       .child(std::move(actions))
                       .child(std::move(tracks_remap)));
    // The player's rate is passed only while this take plays; the take's own rate goes along in
    // both cases. Markers can't be added until the recording has ended.
    if (!take.folder && !take.off) {
      pane.push_back(component(
          markers_list,
          markers_listProps{.take = take.name,
                            .markers = take.markers,
                            .player_rate = playing_this ? std::optional(p.rate) : std::nullopt,
                            .rate = rate_or_one(take.rate),
                            .can_add = !being_recorded}));
      const auto name = take.name;
      pane.push_back(
          tracks_open.get()
              ? component(tracks_popup,
                          tracks_popupProps{.take = take,
                                            .playback = p.playback,
                                            .off = off,
                                            .on_change =
                                                [name, off_tracks = screen.off_tracks](
                                                    std::vector<std::uint16_t> list) {
                                                  // Replaces the whole pair, so the list of any other
                                                  // take is dropped here.
                                                  off_tracks.set(std::pair(name, std::move(list)));
                                                },
                                            .on_close = [tracks_open] { tracks_open.set(false); }})
              : placeholder());
      pane.push_back(
          remap_open.get()
              ? component(remap_popup,
                          remap_popupProps{.take = take,
                                           .on_close = [remap_open] { remap_open.set(false); }})
              : placeholder());
    }
  }

  // Built outside the pane's branches, so the bar is there with no pick as well, and can show one
  // take playing while another is picked.
  player_barProps bar{.playing = p.playback.take, .paused = p.playback.paused, .rate = p.rate};
  // When the playing take isn't in the list, the bar still gets its name but no info.
  if (const auto* in_player = find_take(p.takes, p.playback.take)) bar.playing_info = *in_player;
  // The bar is offered the pick only when it is a readable take that isn't open, with the same
  // track pick the Play button sends.
  if (picked && !picked->folder && !picked->off && !picked->open) {
    bar.picked = *picked;
    bar.tracks = play_pick(picked->tracks, off_of(*picked));
  }

  return el("div")
      .cls("cv-rec-takes")
      .child(component(file_browser::file_browser,
                       file_browser::file_browserProps{.inline_ = true,
                                                       .list = proto::FileList::Takes,
                                                       .entries = entries,
                                                       .folder = screen.takes_folder,
                                                       .pick = screen.picked_take,
                                                       .noun = "take",
                                                       .icon = shared_ui::icons::LIST,
                                                       .on_new_folder = on_new_folder,
                                                       .children = children_of(std::move(pane))}))
      .child(component(player_bar, std::move(bar)));
}

}  // namespace ui::recorder
