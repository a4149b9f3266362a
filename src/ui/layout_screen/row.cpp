// One strip's line in the strip list: number, name tile (the drag grip), layers, feeds and
// destinations (members for a control strip), Safe and Mute; the move and paste overlays.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/console/desk/face.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// The index of the strip's template in the template list; none without one.
std::optional<std::size_t> template_place(const proto::MixerState& s, proto::StripId id) {
  const auto* strip = proto::find_strip(s.strips, id);
  // None covers three cases: the strip is not there, it has no template, or its template id is not
  // in the list. move_role compares these results directly, so two strips without a template count
  // as the same group.
  if (!strip || !strip->template_) return std::nullopt;
  for (std::size_t i = 0; i < s.templates.size(); ++i)
    if (s.templates[i].id == *strip->template_) return i;
  return std::nullopt;
}

// 0 the first moving strip, 1 a later one, 2 a target of the same template, 3 anything else.
int move_role(const std::vector<proto::StripId>& moving, const std::optional<proto::MixerState>& s,
              proto::StripId id) {
  // The order of the tests decides. With strips 4, 5 and 6 moving, row 4 gets 0 and rows 5 and 6
  // get 1, even though they may share a template. Row 9 gets 2 if its template place equals that
  // of strip 4, else 3. The empty test must come first, since front() and begin() + 1 need an
  // element.
  if (moving.empty()) return 3;
  if (moving.front() == id) return 0;
  if (std::find(moving.begin() + 1, moving.end(), id) != moving.end()) return 1;
  // If the first moving strip is gone its place would be none, which would match every strip
  // without a template, so this case is ruled out first.
  if (!s || !proto::find_strip(s->strips, moving.front())) return 3;
  return template_place(*s, moving.front()) == template_place(*s, id) ? 2 : 3;
}

// For listeners on overlays and button cells inside a row. Without the stop, their click would
// also reach the row's own handler and change the selection.
constexpr ListenOptions kStop{.stop = true};

}  // namespace

// A plain pick makes the strip the anchor and drops the range; an extending pick keeps the anchor
// and moves only the far end. With anchor 3, extending to 7 gives {3, 7}, then extending to 5
// gives {3, 5}, and extending to 3 itself empties the range.
void pick_row(const settings::SettingsStore& settings, const app::stores::LayoutModes& modes,
              const std::vector<proto::StripId>& ids, proto::StripId id, bool extend) {
  const bool ranging = modes.ranging.peek();
  // Ranging lasts for one pick and is used up even when the pick below turns out to be a plain
  // one.
  if (ranging) modes.ranging.set(false);
  const auto anchor = settings.field<&settings::Settings::selected_strip>().peek();
  // An anchor outside the listed ids cannot start a range, so the pick falls through to a plain
  // one.
  if ((extend || ranging) && anchor && std::find(ids.begin(), ids.end(), *anchor) != ids.end()) {
    modes.range.set(id == *anchor ? Range{} : Range{std::pair{*anchor, id}});
    return;
  }
  modes.range.set(std::nullopt);
  settings.select_strip(id);
}

VNode strip_row(const strip_rowProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& dragging = use_context<Dragging>();
  const auto& ids = use_context<ListIds>();
  const auto& copy = use_context<app::stores::CopyMode>();
  const auto& index = use_context<IndexMemo>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  // Looked up on every render, not only while a row shows its paste button.
  const auto& alerts = use_context<alert::AlertStore>();
  const auto id = p.id;
  // Copies this row's entry out of the index, so nothing below holds a pointer into it. None means
  // that there is no index yet or that the strip is not in it.
  auto summary = use_memo([index = index.index, id]() -> std::optional<StripInfo> {
    const auto& i = index.get();
    if (!i) return std::nullopt;
    const auto* info = info_of(*i, id);
    if (!info) return std::nullopt;
    return *info;
  });
  const auto& row = summary.get();
  // The hooks above have run by now, so leaving early does not change their number or order
  // between renders.
  if (!row) return placeholder();
  const auto moving = modes.moving.get();
  const auto source = copy.source.get();

  // Used by the row and by its name tile. It holds the id list's signal and reads it at the click,
  // so the range test sees the list as it is then.
  const auto tap = [settings, modes, all = ids.all, id](const Event& e) {
    pick_row(settings, modes, all.peek(), id, e.data.shift);
  };
  auto root = el("div")
                  .cls(p.pick == RowPick::Off      ? "cv-channel-row"
                       : p.pick == RowPick::Picked ? "cv-channel-row picked"
                                                   : "cv-channel-row picked anchor")
                  .attr("data-press", "true")
                  .on("click", tap);
  if (moving) {
    const int role = move_role(*moving, engine.state.peek(), id);
    auto hit = el("div").cls(role == 1   ? "cv-copy-hit source live"
                             : role == 2 ? "cv-copy-hit"
                                         : "cv-copy-hit source");
    if (role == 1 || role == 2) hit.attr("data-press", "true");
    hit.on(
        "pointerdown", [](const Event&) {}, kStop);
    hit.on(
        "click",
        [engine, modes, id, role](const Event&) {
          // Roles 0 and 3 still swallow the click, so a tap there neither moves anything nor picks
          // the row.
          if (role != 1 && role != 2) return;
          const auto list = modes.moving.peek();
          if (!list) return;
          const proto::Command move = proto::cmd::MoveChannels{*list, id};
          // A move that would change nothing in the mirror is not sent, and move mode stays on for
          // another target. Without a state this test is skipped and the command goes out.
          if (const auto& s = engine.state.peek()) {
            const auto outcome = proto::delta_for(*s, move);
            if (outcome.nothing()) return;
          }
          (void)engine.send_with(move, true);
          modes.moving.set(std::nullopt);
        },
        kStop);
    if (role == 0 || role == 1) hit.child(el("span").cls("cv-copy-tag").child(text("Move")));
    root.child(std::move(hit));
  } else {
    // Fills the overlay's slot, so the row's later children keep their positions when move mode
    // starts or ends. The paste overlay below does the same.
    root.child(placeholder());
  }
  // A control strip takes no paste: this block only swallows presses and clicks while a copy
  // source is set.
  if (source && row->control) {
    root.child(el("div")
                   .cls("cv-mode-block")
                   .on(
                       "pointerdown", [](const Event&) {}, kStop)
                   .on(
                       "click", [](const Event&) {}, kStop));
  } else if (source) {
    const bool is_source = source->first == id;
    auto hit =
        el("div")
            .cls(is_source ? "cv-copy-hit source" : "cv-copy-hit")
            .attr("data-press", "true")
            .on(
                "pointerdown", [](const Event&) {}, kStop)
            .on(
                "click",
                [engine, copy, console_ids = ids.console, id, alerts](const Event&) {
                  const auto src = copy.source.peek();
                  if (!src) return;
                  const auto& list = console_ids.peek();
                  const auto at = std::find(list.begin(), list.end(), id);
                  if (at == list.end()) return;
                  // Cut to the rows left in the console list, so at + n never passes its end. With
                  // strips 1 to 8 and a count of 4, a tap on 7 covers only 7 and 8.
                  const auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                      copy.count.peek(), static_cast<std::uint64_t>(list.end() - at)));
                  std::vector<proto::Command> run;
                  // The source inside the span is skipped but still uses up one of the count:
                  // source 3, count 4 and a tap on 3 paste onto 4, 5 and 6.
                  for (auto it = at; it != at + n; ++it)
                    if (*it != src->first)
                      run.push_back(proto::cmd::CopyStrip{src->first, *it, src->second});
                  // Reached with a count of 0, or when the span holds only the source. Paste mode
                  // stays on.
                  if (run.empty()) return;
                  const auto sent = engine.send_run(std::move(run));
                  // The notice gives the number send_run reports, not the length of the run. If
                  // nothing was sent, paste mode ends only when an alert is showing; otherwise the
                  // source is kept for another try.
                  if (sent > 0) {
                    engine.notices.offer(notices::kInfo,
                                         "Pasted onto " + shared_ui::count_text(sent, "strip"));
                    copy.source.set(std::nullopt);
                  } else if (alerts.visible().peek()) {
                    copy.source.set(std::nullopt);
                  }
                },
                kStop);
    if (is_source) hit.child(el("span").cls("cv-copy-tag").child(text("Source")));
    root.child(std::move(hit));
  } else {
    root.child(placeholder());
  }
  // A number of 0 leaves the cell blank but still in place.
  root.child(el("span")
                 .cls("label cv-channel-no")
                 .child(text(p.number ? std::to_string(p.number) : std::string())));
  root.child(el("div")
                 .cls("cv-channel-grip")
                 .on("pointerdown",
                     [dragging, settings, modes, all = ids.all, id](const Event& e) {
                       auto picks = selected_rows(
                           all.peek(), settings.field<&settings::Settings::selected_strip>().peek(),
                           modes.range.peek());
                       // Pressing a row inside the selection drags all of it. Pressing one outside
                       // drags that row alone and leaves the selection as it was.
                       if (std::find(picks.begin(), picks.end(), id) == picks.end()) picks = {id};
                       dragging.press(e, std::move(picks), std::nullopt);
                     },
                     {.prevent = true, .when = wire::When::Mouse})
                 // The tile stops its click; it picks the row as a tap beside it would.
                 .child(component(console::name_tile, console::name_tileProps{.name = row->name,
                                                                              .color = row->color,
                                                                              .icon = row->icon,
                                                                              .onclick = tap})));
  // A label cut at its end reads whole in its hint.
  const auto label = [](const char* cls, const std::string& s) {
    auto e = el("span").cls(cls);
    if (!s.empty()) e.attr("title", s);
    return std::move(e).child(text(s));
  };
  root.child(label("label placeholder", row->layers));
  root.child(label("label", row->feeds));
  root.child(label("label", row->destinations));
  // The new value is fixed when the row is drawn, so two quick presses before a redraw send the
  // same value twice. Mute below instead flips the strip that edit_strip hands to its callback.
  root.child(el("div")
                 .cls("cv-safe")
                 .on(
                     "click", [](const Event&) {}, kStop)
                 .child(component(
                     default_button,
                     default_buttonProps{
                         .toggled = row->recall_safe,
                         .text = "Safe",
                         .hint = "Recall safe: Load partial (scenes) never changes this strip",
                         .fill = true,
                         .onclick = [engine, id, safe = row->recall_safe](const Event&) {
                           (void)engine.send_with(proto::cmd::SetRecallSafe{id, !safe}, true);
                         }})));
  root.child(el("div")
                 .cls(row->muted ? "cv-mute mode-off" : "cv-mute")
                 .on(
                     "click", [](const Event&) {}, kStop)
                 .child(component(default_button,
                                  default_buttonProps{.toggled = row->muted,
                                                      .text = "Mute",
                                                      .fill = true,
                                                      .onclick = [engine, id](const Event&) {
                                                        (void)app::console::edit_strip(
                                                            engine, id, [](proto::Strip& s) {
                                                              s.mute = !s.mute;
                                                            });
                                                      }})));
  return root;
}

}  // namespace ui::layout_screen
