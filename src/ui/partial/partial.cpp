// The partial recall dialog.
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
#include "src/ui/app/scenes.hpp"
#include "src/ui/app/scope.hpp"
#include "src/ui/app/strip_parts.hpp"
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

struct Part {
  bool proto::ConsoleParts::*flag;
  const char* label;
};
// The twelve console-wide parts, in their order.
constexpr std::array<Part, 12> kParts{{{&proto::ConsoleParts::pan_law, "Pan law"},
                                       {&proto::ConsoleParts::air, "Air"},
                                       {&proto::ConsoleParts::limiters, "Limiters"},
                                       {&proto::ConsoleParts::solo_buses, "Solo buses and mode"},
                                       {&proto::ConsoleParts::delay_groups, "Delay groups"},
                                       {&proto::ConsoleParts::automix, "Automix groups"},
                                       {&proto::ConsoleParts::input_slot, "Input switch"},
                                       {&proto::ConsoleParts::layers, "Layers"},
                                       {&proto::ConsoleParts::aliases, "Device aliases"},
                                       {&proto::ConsoleParts::templates, "Templates"},
                                       {&proto::ConsoleParts::controls, "Soft controls"},
                                       {&proto::ConsoleParts::tempo, "Tempo"}}};
struct Group {
  const char* caption;
  std::array<std::size_t, 4> parts;
};
constexpr std::array<Group, 3> kGroups{
    {{"Mix", {0, 1, 2, 11}}, {"Routing", {3, 4, 5, 6}}, {"Layout", {7, 8, 9, 10}}}};

bool contains(const Ids& ids, proto::StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string plural(std::size_t n) {
  return n == 1 ? "" : "s";
}

const char* verdict_name(proto::RecallVerdict v) {
  switch (v) {
    case proto::RecallVerdict::NoChange:
      return "no change";
    case proto::RecallVerdict::Glides:
      return "glides";
    case proto::RecallVerdict::Crossfades:
      return "crossfades";
    case proto::RecallVerdict::PluginsReload:
      return "plugins reload";
    case proto::RecallVerdict::ShortGap:
      return "short gap";
    case proto::RecallVerdict::NotHere:
      return "added as a new strip";
    case proto::RecallVerdict::SafeSkipped:
      return "recall safe: skipped";
  }
  return "";
}

struct Phrase {
  proto::RecallVerdict verdict;
  const char* one;
  const char* many;
};
constexpr std::array<Phrase, 6> kPhrases{
    {{proto::RecallVerdict::NotHere, "added as a new strip", "added as new strips"},
     {proto::RecallVerdict::SafeSkipped, "is recall safe", "are recall safe"},
     {proto::RecallVerdict::ShortGap, "a short gap", "a short gap"},
     {proto::RecallVerdict::PluginsReload, "reloads plugins", "reload plugins"},
     {proto::RecallVerdict::Crossfades, "crossfades", "crossfade"},
     {proto::RecallVerdict::Glides, "glides", "glide"}}};

struct Tile {
  std::string name;
  std::optional<std::string> sub;
  proto::StripId id;
  bool selected = false;
  bool pickable = true;
};

std::string name_line(const Listed& l) {
  const auto& [ordered, pos, strip] = l;
  return ordered ? fmt::format("{}  {}", pos, strip->name) : strip->name;
}

// The first pick: which strips, and the parts a stored scope starts from.
void first_pick(const proto::MixerState& console, const std::string& path, Mode mode,
                const Target& t, const rx::Signal<Ids>& picked,
                const rx::Signal<proto::StripParts>& parts,
                const rx::Signal<proto::ConsoleParts>& console_parts) {
  const auto take = [&](const std::optional<proto::SceneScope>& s) {
    if (!s) return;
    if (!s->strips.empty()) parts.set(s->strips.front().second);
    console_parts.set(s->console);
  };
  if (std::holds_alternative<target::NewFile>(t)) return picked.set(channels(console.strips));
  const auto& file = *std::get<target::Peeked>(t).file;
  const auto s = scope_of(console, path, file);
  if (mode == Mode::Save) {
    if (!s) return picked.set(channels(console.strips));
    const auto m = proto::match_strips(file.strips, console.strips);
    Ids in_scope;
    for (const auto& e : s->strips) in_scope.push_back(e.first);
    Ids out;
    for (const auto& r : m)
      if (r.target && contains(in_scope, *r.target)) out.push_back(r.source);
    picked.set(std::move(out));
    return take(s);
  }
  Ids base;
  if (mode == Mode::Scope) {
    base = channels(file.strips);
  } else {
    for (const auto& r : proto::match_strips(console.strips, file.strips))
      if (r.target && !contains(console.recall_safe, *r.target)) base.push_back(r.source);
  }
  if (!s) return picked.set(std::move(base));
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

Target target_of(const std::optional<proto::MixerState>& state, Mode mode, const std::string& path,
                 const std::optional<connection::Peek>& peek) {
  if (mode == Mode::Save && (!state || !listed_file(state->sessions, path)))
    return target::NewFile{};
  if (!peek) return target::Reading{};
  if (const auto* why = std::get_if<std::string>(&*peek)) return target::Unreadable{*why};
  const auto& file = std::get<std::shared_ptr<const proto::MixerState>>(*peek);
  if (!file) return target::Unreadable{""};
  return target::Peeked{file};
}

VNode partial(const partialProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto parts = use_signal(proto::every_part());
  auto console_parts = use_signal(proto::ConsoleParts{});
  auto picked = use_signal(Ids{});
  auto ready = use_signal(false);
  const auto open = p.open;
  const auto backdrop = recorder::use_backdrop_close([open] { open.set(std::nullopt); });
  const auto path = p.path;
  const auto mode = p.mode;
  // The engine's list keeps only the newest few answers: the dialog holds its own, so that
  // other dialogs' answers cannot take it away. Until one is held it asks again once the
  // engine handle's pause between two asks for one path is over (an answer can leave the
  // list before the dialog has seen it).
  auto held = use_signal(std::optional<connection::Peek>{});
  auto retry = use_signal(0u);
  auto again = use_hook<std::shared_ptr<std::optional<task::TimerId>>>(
      [] { return std::make_shared<std::optional<task::TimerId>>(); });
  use_drop([again] {
    if (*again) task::loop().cancel(**again);
  });
  // Subscribes to the engine's list and to the held answer.
  const auto peek_of = [engine, path, held]() -> std::optional<connection::Peek> {
    if (auto fresh = engine.peeked(path)) return fresh;
    return held.get();
  };

  use_effect([engine, path, mode, held, retry, again] {
    (void)retry.get();
    if (auto fresh = engine.peeked(path)) {
      if (held.peek() != fresh) held.set(std::move(fresh));
      return;
    }
    const auto t = target_of(engine.state.peek(), mode, path, held.peek());
    if (!std::holds_alternative<target::Reading>(t) || engine.peek(path) || *again) return;
    *again = task::loop().post_after(connection::kPeekPause, [retry, again] {
      again->reset();
      retry.set(retry.peek() + 1);
    });
  });
  use_effect([engine, path, mode, ready, picked, parts, console_parts, peek_of] {
    if (ready.get()) return;
    const auto& state = engine.state.get();
    const auto t = target_of(state, mode, path, peek_of());
    if (!state || std::holds_alternative<target::Reading>(t) ||
        std::holds_alternative<target::Unreadable>(t))
      return;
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
  for (const auto id : ids) working.strips.emplace_back(id, strip_parts);
  working.console = cparts;

  // Tiles.
  std::vector<Tile> tiles;
  proto::Verdicts verdicts;
  if (state && peeked && mode != Mode::Save) {
    const auto& file = *peeked->file;
    const auto m = proto::match_strips(state->strips, file.strips);
    if (mode == Mode::Load && !ids.empty())
      verdicts = proto::scene_verdicts(*state, file, working.strips);
    for (const auto& l : listed(file)) {
      const auto* s = std::get<2>(l);
      Tile tile{.name = name_line(l), .id = s->id};
      std::string how = "same strip";
      if (const auto* r = proto::match_of(m, s->id)) {
        if (r->target && mode == Mode::Load && contains(state->recall_safe, *r->target)) {
          how = "recall safe";
          tile.pickable = false;
        } else if (r->target) {
          how = r->by_name ? "by name" : "same strip";
        } else {
          how = "not in this session";
        }
      }
      tile.sub = how;
      tile.selected = tile.pickable && contains(ids, s->id);
      if (tile.selected)
        for (const auto& [vid, v] : verdicts)
          if (vid == s->id) {
            if (v == proto::RecallVerdict::NotHere)
              tile.sub = verdict_name(v);
            else
              tile.sub = fmt::format("{} \u00b7 {}", how, verdict_name(v));
          }
      tiles.push_back(std::move(tile));
    }
  } else if (state && mode == Mode::Save &&
             (peeked || std::holds_alternative<target::NewFile>(t))) {
    proto::Matches m;
    if (peeked) m = proto::match_strips(peeked->file->strips, state->strips);
    for (const auto& l : listed(*state)) {
      const auto* s = std::get<2>(l);
      Tile tile{.name = name_line(l), .id = s->id};
      if (peeked) {
        const auto* r = proto::match_of(m, s->id);
        tile.sub = r && r->target ? (r->by_name ? fmt::format("in {}, by name", name)
                                                : fmt::format("in {}", name))
                                  : fmt::format("new in {}", name);
      }
      tile.selected = contains(ids, s->id);
      tiles.push_back(std::move(tile));
    }
  }

  // The console summary and the status line.
  std::vector<std::string> labels;
  for (const auto& part : kParts)
    if (cparts.*part.flag) labels.emplace_back(part.label);
  std::optional<std::string> summary;
  if (!labels.empty()) summary = "console: " + fmt::format("{}", fmt::join(labels, ", "));
  const bool strips_picked = !ids.empty() && strip_parts != proto::StripParts{};
  const bool nothing = !strips_picked && labels.empty();
  std::string status;
  std::vector<std::string> items;
  if (std::holds_alternative<target::Reading>(t)) {
    status = "Reading\u2026";
  } else if (const auto* u = std::get_if<target::Unreadable>(&t)) {
    status = "Can't be read: " + u->reason;
  } else if (std::holds_alternative<target::NewFile>(t)) {
    status = "A new file: the whole session";
  } else if (!state) {
    status = "No strips picked";
  } else if (mode == Mode::Load) {
    if (ids.empty()) {
      items.emplace_back("No strips picked");
    } else {
      bool any = false;
      for (const auto& ph : kPhrases) {
        const auto n = static_cast<std::size_t>(
            std::count_if(verdicts.begin(), verdicts.end(),
                          [&](const auto& v) { return v.second == ph.verdict; }));
        if (n == 1) items.push_back(fmt::format("1 strip {}", ph.one));
        if (n > 1) items.push_back(fmt::format("{} strips {}", n, ph.many));
        any = any || n > 0;
      }
      if (!any) items.emplace_back("Nothing picked changes");
    }
    if (summary) items.push_back(*summary);
    if (const auto fade = peeked->file->recall_fade)
      items.push_back(*fade == 0 ? std::string("fades at once") : "fades over " + fade_text(*fade));
    else
      items.push_back(state->scene_fade == 0
                          ? std::string("fades at once (project)")
                          : "fades over " + fade_text(state->scene_fade) + " (project)");
    status = fmt::format("{}", fmt::join(items, " \u00b7 "));
  } else if (mode == Mode::Save) {
    const auto m = proto::match_strips(peeked->file->strips, state->strips);
    std::size_t into = 0, added = 0;
    for (const auto id : ids) {
      const auto* r = proto::match_of(m, id);
      (r && r->target ? into : added) += 1;
    }
    if (into) items.push_back(fmt::format("the picked parts of {} strip{}", into, plural(into)));
    if (added) items.push_back(fmt::format("{} strip{} added there", added, plural(added)));
    if (summary) items.push_back(*summary);
    status = items.empty() ? std::string("Nothing picked")
                           : fmt::format("Into {}: {}", name, fmt::join(items, " \u00b7 "));
  } else {
    if (!ids.empty())
      items.push_back(fmt::format("{} strip{} \u00d7 {}", ids.size(), plural(ids.size()),
                                  strip_parts == proto::every_part()
                                      ? std::string("every part")
                                      : strip_files::parts_text(strip_parts)));
    if (summary) items.push_back(*summary);
    status = items.empty() ? std::string("Nothing picked")
                           : fmt::format("{}", fmt::join(items, " \u00b7 "));
  }

  // GO.
  bool go_off =
      std::holds_alternative<target::Reading>(t) || std::holds_alternative<target::Unreadable>(t);
  if (peeked) {
    go_off = nothing;
    if (mode == Mode::Load && ids.empty() && !go_off) {
      const auto s = state ? scope_of(*state, path, *peeked->file) : std::nullopt;
      const bool strips_less = s && s->strips.empty();
      go_off = !(strips_less || (cparts.templates && !cparts.layers));
    }
  }
  const auto go = [engine, path, mode, open, working,
                   peeked_file = peeked ? peeked->file : nullptr] {
    auto scope = working;
    const auto& s = engine.state.peek();
    proto::Command c = proto::cmd::LoadPartial{path, scope};
    if (mode == Mode::Save) c = proto::cmd::SavePartial{path, scope};
    if (mode == Mode::Scope) {
      if (s && peeked_file && s->session.name == path)
        scope = remap(scope, s->strips, peeked_file->strips, true);
      c = proto::cmd::SetSceneScope{path, scope};
    }
    if (!engine.send_with(std::move(c), true)) return;
    if (mode == Mode::Load) loaded(engine.state.peek(), path);
    if (mode == Mode::Scope) (void)engine.send_with(proto::cmd::PeekSession{path}, true);
    open.set(std::nullopt);
  };
  const char* title = mode == Mode::Load   ? "Load partial \u00b7 {}"
                      : mode == Mode::Save ? "Save partial \u2192 {}"
                                           : "Recall scope \u00b7 {}";
  const char* go_text = mode == Mode::Load ? "Load" : mode == Mode::Save ? "Save" : "Save scope";
  const char* go_hint =
      mode == Mode::Load ? "Into the open session, no mute"
      : mode == Mode::Save
          ? "Into the file; the open session doesn't change"
          : "What GO recalls from this file, and where Load partial and Save partial start";

  auto tile_list = el("div").cls("cv-strip-tiles");
  Ids pickable;
  for (const auto& tile : tiles) {
    if (tile.pickable) pickable.push_back(tile.id);
    auto row = el("div")
                   .with_key(std::to_string(tile.id.value))
                   .cls(tile.selected   ? "cv-strip-tile selected"
                        : tile.pickable ? "cv-strip-tile"
                                        : "cv-strip-tile off")
                   .attr("data-press", "true")
                   .on("click", [picked, id = tile.id, ok = tile.pickable](const Event&) {
                     if (!ok) return;
                     auto next = picked.peek();
                     if (const auto it = std::find(next.begin(), next.end(), id); it != next.end())
                       next.erase(it);
                     else
                       next.push_back(id);
                     picked.set(std::move(next));
                   });
    row.child(el("span").cls("cv-strip-tile-name").child(text(tile.name)));
    if (tile.sub) row.child(el("span").cls("cv-strip-tile-sub").child(text(*tile.sub)));
    tile_list.child(std::move(row));
  }
  auto console_box = el("div").cls("cv-partial-console");
  for (const auto& g : kGroups) {
    auto group = el("div").cls("cv-strip-check-group").with_key(g.caption);
    group.child(el("span").cls("cv-tile-caption").child(text(g.caption)));
    for (const auto i : g.parts)
      group.child(el("div")
                      .cls("cv-strip-check")
                      .with_key(std::to_string(i))
                      .child(button(
                          kParts[i].label, {}, false,
                          [console_parts, i] {
                            auto next = console_parts.peek();
                            next.*kParts[i].flag = !(next.*kParts[i].flag);
                            console_parts.set(next);
                          },
                          {}, cparts.*kParts[i].flag)));
    console_box.child(std::move(group));
  }
  const ListenOptions stop{.stop = true};
  auto panel =
      el("div")
          .cls("cv-strip-browser")
          .on(
              "pointerdown", [](const Event&) {}, stop)
          .on(
              "click", [](const Event&) {}, stop)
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
                             .child(std::move(tile_list))
                             .child(std::move(console_box)))
                  .child(el("div")
                             .cls("cv-strip-side cv-partial-side")
                             .child(component(
                                 strip_files::parts_checks,
                                 strip_files::parts_checksProps{
                                     .parts = parts,
                                     .on_all = vdom::Callback<void(bool)>([console_parts](bool on) {
                                       proto::ConsoleParts next;
                                       for (const auto& part : kParts) next.*part.flag = on;
                                       console_parts.set(next);
                                     })}))));
  return backdrop.on(el("div").cls("cv-strip-modal cv-partial").child(std::move(panel)));
}

}  // namespace ui::partial
