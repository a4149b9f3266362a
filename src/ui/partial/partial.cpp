// The partial recall dialog: its state, the first pick and GO, composed over the tiles, the
// console-wide parts and the status line (parts.cpp).
#include "src/ui/partial/partial.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/app/strip/strip_parts.hpp"
#include "src/ui/file_browser/paths.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::partial {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using Ids = std::vector<proto::StripId>;

namespace {

bool contains(const Ids& ids, proto::StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first pick: which strips, and the parts a stored scope starts from.
void first_pick(const proto::MixerState& console, const std::string& path, app::scenes::Mode mode,
                const Target& t, const rx::Signal<Ids>& picked,
                const rx::Signal<proto::StripParts>& parts,
                const rx::Signal<proto::ConsoleParts>& console_parts) {
  // The dialog has one set of parts for all strips, so the first strip's parts stand for the whole
  // stored scope. A scope without strips leaves the parts as they were but still sets the
  // console-wide ones.
  const auto take = [&](const std::optional<proto::SceneScope>& s) {
    if (!s) return;
    if (!s->strips.empty()) parts.set(s->strips.front().second);
    console_parts.set(s->console);
  };
  // Nothing is stored for a new file, so every channel of the console is picked and the parts keep
  // their starting values.
  if (std::holds_alternative<target::NewFile>(t))
    return picked.set(app::scenes::channels(console.strips));
  // The caller must have ruled out a file still being read or unreadable, as `std::get` throws on
  // any other target. The pointer is not null, because `target_of` turns a null one into
  // Unreadable.
  const auto& file = *std::get<target::Peeked>(t).file;
  const auto s = app::scenes::scope_of(console, path, file);
  if (mode == app::scenes::Mode::Save) {
    if (!s) return picked.set(app::scenes::channels(console.strips));
    // The stored scope names the file's strips, but a save picks from the console's. Each match
    // has its target in the first list and its source in the second: if the file's strip 3 is in
    // scope and matches console strip 5, then 5 is picked.
    const auto m = proto::match_strips(file.strips, console.strips);
    Ids in_scope;
    for (const auto& e : s->strips) in_scope.push_back(e.first);
    Ids out;
    for (const auto& r : m)
      if (r.target && contains(in_scope, *r.target)) out.push_back(r.source);
    picked.set(std::move(out));
    return take(s);
  }
  // The strips that may be picked, as ids of the file: all its channels for a scope, or for a load
  // those that match a console strip not marked recall-safe.
  Ids base;
  if (mode == app::scenes::Mode::Scope) {
    base = app::scenes::channels(file.strips);
  } else {
    for (const auto& r : proto::match_strips(console.strips, file.strips))
      if (r.target && !contains(console.recall_safe, *r.target)) base.push_back(r.source);
  }
  if (!s) return picked.set(std::move(base));
  // Keeps the stored scope's order and drops strips that are no longer in the base, such as one
  // whose console strip has since become recall-safe.
  Ids out;
  for (const auto& e : s->strips)
    if (contains(base, e.first)) out.push_back(e.first);
  picked.set(std::move(out));
  take(s);
}

VNode button(std::string text, std::string hint, bool disabled, std::function<void()> click,
             std::string cls = {}, bool toggled = false) {
  return component(default_button,
                   default_buttonProps{.toggled = toggled,
                                       .text = std::move(text),
                                       .hint = std::move(hint),
                                       .disabled = disabled,
                                       .class_ = std::move(cls),
                                       .onclick = [click](const Event&) { click(); }});
}

}  // namespace

// The order of the checks matters. A save to a path that the sessions don't list is a new file
// whatever the peek holds, so it needs no answer. Otherwise no answer means still reading, a
// string is the reason for a failure, and a null file becomes Unreadable with an empty reason, so
// Peeked always carries a file.
Target target_of(const std::optional<proto::MixerState>& state, app::scenes::Mode mode,
                 const std::string& path, const std::optional<connection::Peek>& peek) {
  if (mode == app::scenes::Mode::Save &&
      (!state || !app::scenes::listed_file(state->sessions, path)))
    return target::NewFile{};
  if (!peek) return target::Reading{};
  if (const auto* why = std::get_if<std::string>(&*peek)) return target::Unreadable{*why};
  const auto& file = std::get<std::shared_ptr<const proto::MixerState>>(*peek);
  if (!file) return target::Unreadable{""};
  return target::Peeked{file};
}

// Two effects feed the render: the first gets the file's content and keeps it in `held`, the
// second makes the first pick once both the state and the file are known. Everything after them is
// worked out anew in each render from the signals, and GO sends the scope that was built in that
// render.
VNode partial(const partialProps& p) {
  auto& engine = use_context<connection::Engine>();
  const auto& scenes = use_context<app::scenes::Scenes>();
  auto parts = use_signal(proto::every_part());
  auto console_parts = use_signal(proto::ConsoleParts{});
  auto picked = use_signal(Ids{});
  // Set once the first pick is made, so later changes of state or file do not overwrite what the
  // user has picked.
  auto ready = use_signal(false);
  const auto open = p.open;
  const auto backdrop = widgets::use_backdrop_close([open] { open.set(std::nullopt); });
  const auto path = p.path;
  const auto mode = p.mode;
  // The engine's list keeps only the newest few answers: the dialog holds its own, so that
  // other dialogs' answers cannot take it away. Until one is held it asks again once the
  // engine handle's pause between two asks for one path is over (an answer can leave the
  // list before the dialog has seen it).
  auto held = use_signal(std::optional<connection::Peek>{});
  auto retry = use_signal(0u);
  // The waiting timer's id, shared by the effect, the timer's callback and the clean-up below. It
  // is no signal, so changing it wakes nothing.
  auto again = use_hook<std::shared_ptr<std::optional<task::TimerId>>>(
      [] { return std::make_shared<std::optional<task::TimerId>>(); });
  // A timer still waiting when the dialog goes away would otherwise write to the dialog's `retry`
  // signal.
  use_drop([again] {
    if (*again) task::loop().cancel(**again);
  });
  // Subscribes to the engine's list and to the held answer.
  const auto peek_of = [engine, path, held]() -> std::optional<connection::Peek> {
    // An answer in the engine's list wins over the held one, so a newer reading of the file shows
    // at once.
    if (auto fresh = engine.peeked(path)) return fresh;
    return held.get();
  };

  use_effect([engine, path, mode, held, retry, again] {
    (void)retry.get();
    if (auto fresh = engine.peeked(path)) {
      // Compared through `peek`, which does not subscribe, and written only on a difference, so an
      // equal answer wakes no reader of `held`.
      if (held.peek() != fresh) held.set(std::move(fresh));
      return;
    }
    const auto t = target_of(engine.state.peek(), mode, path, held.peek());
    // A timer is set only when all three fail: the file is still to be read, the ask did not go
    // through, and no timer is waiting yet. `||` stops at the first that holds, so nothing is
    // asked for a new file or when an answer is held.
    if (!std::holds_alternative<target::Reading>(t) || engine.peek(path) || *again) return;
    *again = task::loop().post_after(connection::kPeekPause, [retry, again] {
      // Emptied before `retry` changes: the effect that this wakes must find no timer waiting, or
      // it could not set the next one.
      again->reset();
      retry.set(retry.peek() + 1);
    });
  });
  // Runs again as the state and the answer come in, and gives up early until both are there.
  use_effect([engine, path, mode, ready, picked, parts, console_parts, peek_of] {
    if (ready.get()) return;
    const auto& state = engine.state.get();
    const auto t = target_of(state, mode, path, peek_of());
    // The state is tested on its own because a save without a state counts as a new file, and the
    // first pick reads the console's strips in that case too.
    if (!state || std::holds_alternative<target::Reading>(t) ||
        std::holds_alternative<target::Unreadable>(t))
      return;
    // Untracked, so that signals read inside the pick do not become reasons to run this effect
    // again.
    rx::untracked([&] { first_pick(*state, path, mode, t, picked, parts, console_parts); });
    ready.set(true);
  });

  const auto& state = engine.state.get();
  const auto t = target_of(state, mode, path, peek_of());
  const auto* peeked = std::get_if<target::Peeked>(&t);
  const auto ids = picked.get();
  const auto strip_parts = parts.get();
  const auto cparts = console_parts.get();
  const auto name = std::string(file_browser::name_of(path));

  proto::SceneScope working;
  // Every picked strip gets the same parts; the dialog has no choice of parts per strip.
  for (const auto id : ids) working.strips.emplace_back(id, strip_parts);
  working.console = cparts;

  auto [tiles, verdicts] = tiles_of(state, t, mode, ids, working, name);
  const std::string status = status_of(state, t, mode, ids, strip_parts, cparts, verdicts, name);
  // Strips without a part, or parts without a strip, recall nothing, so both are needed before the
  // strip side counts. Console-wide parts count by themselves.
  const bool strips_picked = !ids.empty() && strip_parts != proto::StripParts{};
  const bool nothing = !strips_picked && !any_console_part(cparts);

  // GO.
  bool go_off =
      std::holds_alternative<target::Reading>(t) || std::holds_alternative<target::Unreadable>(t);
  if (peeked) {
    go_off = nothing;
    // A load of console-wide parts alone is let through in two cases: the stored scope exists and
    // names no strips, or templates are chosen without layers. With layers alone and a stored
    // scope that names strips, GO stays off.
    if (mode == app::scenes::Mode::Load && ids.empty() && !go_off) {
      const auto s = state ? app::scenes::scope_of(*state, path, *peeked->file) : std::nullopt;
      const bool strips_less = s && s->strips.empty();
      go_off = !(strips_less || (cparts.templates && !cparts.layers));
    }
  }
  // Captures copies, so a click sends the scope as it stood in the render that drew the button.
  const auto go = [engine, scenes, path, mode, open, working,
                   peeked_file = peeked ? peeked->file : nullptr] {
    auto scope = working;
    const auto& s = engine.state.peek();
    proto::Command c = proto::cmd::LoadPartial{path, scope};
    if (mode == app::scenes::Mode::Save) c = proto::cmd::SavePartial{path, scope};
    if (mode == app::scenes::Mode::Scope) {
      // The scope was picked on the strip ids in the file. When that file is the open session,
      // whose strips may differ by now, the scope is remapped between the two lists before it is
      // sent.
      if (s && peeked_file && s->session.name == path)
        scope = app::scenes::remap(scope, s->strips, peeked_file->strips, true);
      c = proto::cmd::SetSceneScope{path, scope};
    }
    // If the command does not go out, the dialog stays open with its picks and the steps below are
    // skipped.
    if (!engine.send_with(std::move(c), true)) return;
    if (mode == app::scenes::Mode::Load) app::scenes::loaded(scenes, engine.state.peek(), path);
    // The file's stored scope has just been changed, so the file is asked for again.
    if (mode == app::scenes::Mode::Scope)
      (void)engine.send_with(proto::cmd::PeekSession{path}, true);
    open.set(std::nullopt);
  };
  const char* title = mode == app::scenes::Mode::Load   ? "Load partial \u00b7 {}"
                      : mode == app::scenes::Mode::Save ? "Save partial \u2192 {}"
                                                        : "Recall scope \u00b7 {}";
  const char* go_text = mode == app::scenes::Mode::Load   ? "Load"
                        : mode == app::scenes::Mode::Save ? "Save"
                                                          : "Save scope";
  const char* go_hint =
      mode == app::scenes::Mode::Load ? "Into the open session, no mute"
      : mode == app::scenes::Mode::Save
          ? "Into the file; the open session doesn't change"
          : "What GO recalls from this file, and where Load partial and Save partial start";

  // What "All" picks: only tiles marked pickable, so it cannot bring in a strip that the mode
  // rules out. "None" empties the list whatever the tiles are.
  Ids pickable;
  for (const auto& tile : tiles)
    if (tile.pickable) pickable.push_back(tile.id);
  // The tiles write straight into `picked` and the part checks into `parts`, both signals read
  // above, so a click there renders the dialog again with new tiles, status and GO.
  auto panel =
      el("div")
          .cls("cv-strip-browser")
          .child(el("div")
                     .cls("cv-strip-path")
                     .child(el("span")
                                .cls("cv-strip-title")
                                .child(text(fmt::format(fmt::runtime(title), name))))
                     .child(el("div").cls("fill"))
                     .child(button(go_text, go_hint, go_off, go, "cv-strip-go"))
                     .child(component(
                         default_button,
                         default_buttonProps{
                             .icon = shared_ui::icons::DELETE,
                             .hint = "Close",
                             .onclick = [open](const Event&) { open.set(std::nullopt); }})))
          .child(el("span").cls("cv-session-status cv-partial-line").child(text(status)))
          .child(
              el("div")
                  .cls("cv-strip-panes")
                  .child(el("div")
                             .cls("cv-partial-left")
                             .child(el("div")
                                        .cls("cv-strip-pick-row")
                                        .child(button("All", {}, false,
                                                      [picked, pickable] { picked.set(pickable); }))
                                        .child(button("None", {}, false,
                                                      [picked] { picked.set({}); })))
                             .child(component(partial_tiles,
                                              partial_tilesProps{std::move(tiles), picked}))
                             .child(component(partial_console,
                                              partial_consoleProps{cparts, console_parts})))
                  .child(el("div")
                             .cls("cv-strip-side cv-partial-side")
                             .child(component(
                                 strip_files::parts_checks,
                                 strip_files::parts_checksProps{
                                     .parts = parts,
                                     .on_all = vdom::Callback<void(bool)>([console_parts](bool on) {
                                       console_parts.set(all_console_parts(on));
                                     })}))));
  return backdrop.on(
      el("div").cls("cv-strip-modal cv-partial").child(backdrop.card(std::move(panel))));
}

}  // namespace ui::partial
