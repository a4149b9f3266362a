/*
 * Draws the Recorder screen from the state that use_shown derives and the signals kept in
 * ScreenState. A tab button sets the tab signal, and the render that follows mounts takes_tab or
 * record_tab under the head with the new choice. The label in the head is a component of its own,
 * other_tab, which reads the engine's meters itself, so recorder_screen passes it a rate and a
 * flag and no meter values.
 */
#include <fmt/format.h>

#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/texts.hpp"
#include "src/ui/recorder/screen/screen.hpp"

namespace ui::recorder {

using namespace ui::vdom;

namespace {

std::string after_last_slash(const std::string& path) {
  const auto slash = path.rfind('/');
  // "Gigs/2026/Take" gives "Take"; "Gigs/" gives an empty text, as substr may start right at the
  // end.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VNode other_tab(const other_tabProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto memo = use_other_tab();
  const auto& now = memo.get();
  // A rate of 0, as before a mixer state has arrived, must not reach the divisions below.
  const std::uint32_t divisor = rate_or_one(p.rate);
  std::string label;
  // The meters are read only where a text follows them.
  if (p.on_takes) {
    if (!now.recording) return placeholder();
    const auto& rec = engine.meters.get().recorder;
    // Until the first meter arrives the frames count as 0, so a running take reads 00:00:00 at
    // once.
    const std::uint64_t s = (rec ? rec->frames : 0) / divisor;
    label = fmt::format("\u25cf {:02}:{:02}:{:02} recording", s / 3600, s % 3600 / 60, s % 60);
  } else {
    if (!now.played) return placeholder();
    const auto& play = engine.meters.get().playback;
    const std::uint64_t s = (play ? play->frame : 0) / divisor;
    // Minutes run on past 59 here: 3725 seconds read 62:05, where the recording label has
    // 01:02:05.
    label = fmt::format("\u25b6 {}:{:02} {}", s / 60, s % 60, after_last_slash(*now.played));
  }
  return el("span").cls("label cv-rec-time").child(text(std::move(label)));
}

VNode recorder_screen() {
  const auto shown = use_shown();
  const auto& s = shown.get();
  const auto& screen = use_context<ScreenState>();
  const Tab tab = screen.tab.get();
  // A folder deleted or renamed sends the Takes tab back to the top; the folder itself is
  // read without subscribing, so choosing one does not run this.
  const auto takes = use_memo([shown] { return shown.get().takes; });
  use_effect([takes, shown_folder = screen.takes_folder] {
    const auto& list = takes.get();
    const auto folder = shown_folder.peek();
    if (folder.empty()) return;
    // The folder flag counts as well as the name, so a take called the same doesn't keep the
    // folder shown.
    for (const auto& t : list)
      if (t.folder && t.name == folder) return;
    shown_folder.set(std::string());
  });

  auto head =
      el("div")
          .cls("cv-screen-head")
          .child(el("span").cls("label cv-screen-title").child(text("Recorder")))
          .child(el("div")
                     .cls("horizontal cv-nav")
                     .child(button(
                         {.toggled = tab == Tab::Record,
                          .text = "Record",
                          .onclick = [t = screen.tab](const Event&) { t.set(Tab::Record); }}))
                     .child(button(
                         {.toggled = tab == Tab::Takes,
                          .text = "Takes",
                          .onclick = [t = screen.tab](const Event&) { t.set(Tab::Takes); }})))
          .child(
              component(other_tab, other_tabProps{.rate = s.rate, .on_takes = tab == Tab::Takes}));
  auto content = tab == Tab::Takes ? component(takes_tab, takes_tabProps{.takes = s.takes,
                                                                         .recorder = s.recorder,
                                                                         .playback = s.playback,
                                                                         .rate = s.rate})
                                   : component(record_tab, s);
  // The view it is, for the stylesheet.
  return el("div")
      .cls("cv-screen")
      .attr("data-cv-view", "Recorder")
      .child(std::move(head))
      .child(std::move(content));
}

}  // namespace ui::recorder
