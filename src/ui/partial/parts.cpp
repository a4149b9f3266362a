// The partial recall dialog's parts: the strip tiles with what each recall does to them, the
// console-wide parts by group, and the status line over both.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::partial {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using Ids = std::vector<proto::StripId>;

namespace {

// A console-wide part as a member pointer and its label, so one table serves for reading, setting,
// drawing and naming the flags.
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
// The entries of `parts` are positions in kParts, so the order of that table matters here.
struct Group {
  const char* caption;
  std::array<std::size_t, 4> parts;
};
// Each position from 0 to 11 stands in exactly one group. Mix, for one, is 0, 1, 2 and 11: Pan
// law, Air, Limiters and Tempo. Moving a row of kParts without changing these numbers puts buttons
// under the wrong caption.
constexpr std::array<Group, 3> kGroups{
    {{"Mix", {0, 1, 2, 11}}, {"Routing", {3, 4, 5, 6}}, {"Layout", {7, 8, 9, 10}}}};

bool among(const Ids& ids, proto::StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string plural(std::size_t n) {
  return n == 1 ? "" : "s";
}

// The wording for a single tile; the status line counts strips and takes its words from kPhrases.
// The switch has no default, so a compiler can warn when a new verdict lacks a case.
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

// The two forms agree with the count: "1 strip glides", "2 strips glide".
struct Phrase {
  proto::RecallVerdict verdict;
  const char* one;
  const char* many;
};
// The order here is the order in the status line. NoChange is left out on purpose of the count:
// when no phrase applies, status_of() says "Nothing picked changes".
constexpr std::array<Phrase, 6> kPhrases{
    {{proto::RecallVerdict::NotHere, "added as a new strip", "added as new strips"},
     {proto::RecallVerdict::SafeSkipped, "is recall safe", "are recall safe"},
     {proto::RecallVerdict::ShortGap, "a short gap", "a short gap"},
     {proto::RecallVerdict::PluginsReload, "reloads plugins", "reload plugins"},
     {proto::RecallVerdict::Crossfades, "crossfades", "crossfade"},
     {proto::RecallVerdict::Glides, "glides", "glide"}}};

// A strip with a place in the order gets it in front, as in "2  Bass"; one without shows its bare
// name. The place is not the strip's id.
std::string name_line(const app::scenes::Listed& l) {
  const auto& [ordered, pos, strip] = l;
  return ordered ? fmt::format("{}  {}", pos, strip->name) : strip->name;
}

}  // namespace

// Load and scope walk the file's strips, save walks the console's, and `ids` must be in the ids of
// the side that is walked. While the file is being read, can't be read, or no console state is
// there, the result is empty.
PartialTiles tiles_of(const std::optional<proto::MixerState>& state, const Target& t,
                      app::scenes::Mode mode, const Ids& ids, const proto::SceneScope& working,
                      const std::string& name) {
  PartialTiles out;
  auto& tiles = out.tiles;
  auto& verdicts = out.verdicts;
  const auto* peeked = std::get_if<target::Peeked>(&t);
  if (state && peeked && mode != app::scenes::Mode::Save) {
    const auto& file = *peeked->file;
    // The second list holds the strips that are looked up, the first the ones they may match. Here
    // a file strip finds its console strip; the save branch passes them the other way round.
    const auto m = proto::match_strips(state->strips, file.strips);
    // Verdicts are worked out for a load with picks; otherwise the list stays empty and the tiles
    // show just how they match.
    if (mode == app::scenes::Mode::Load && !ids.empty())
      verdicts = proto::scene_verdicts(*state, file, working.strips);
    for (const auto& l : app::scenes::listed(file)) {
      const auto* s = std::get<2>(l);
      PartialTile tile{.name = name_line(l), .id = s->id};
      std::string how = "same strip";
      if (const auto* r = proto::match_of(m, s->id)) {
        // `target` is a console id, as recall_safe needs. The check is for loads alone, so a scope
        // can still name a strip that is recall safe here.
        if (r->target && mode == app::scenes::Mode::Load && among(state->recall_safe, *r->target)) {
          how = "recall safe";
          tile.pickable = false;
        } else if (r->target) {
          how = r->by_name ? "by name" : "same strip";
        } else {
          how = "not in this session";
        }
      }
      tile.sub = how;
      // Needs `pickable` settled above: a recall-safe strip that is still in `ids` is not shown as
      // picked.
      tile.selected = tile.pickable && among(ids, s->id);
      if (tile.selected)
        for (const auto& [vid, v] : verdicts)
          if (vid == s->id) {
            // NotHere replaces the match text, since "not in this session" would say the same
            // again. Other verdicts follow it, as in "by name · glides".
            if (v == proto::RecallVerdict::NotHere)
              tile.sub = verdict_name(v);
            else
              tile.sub = fmt::format("{} \u00b7 {}", how, verdict_name(v));
          }
      tiles.push_back(std::move(tile));
    }
  } else if (state && mode == app::scenes::Mode::Save &&
             (peeked || std::holds_alternative<target::NewFile>(t))) {
    // Stays empty for a new file, whose tiles then get no sub line at all.
    proto::Matches m;
    if (peeked) m = proto::match_strips(peeked->file->strips, state->strips);
    for (const auto& l : app::scenes::listed(*state)) {
      const auto* s = std::get<2>(l);
      PartialTile tile{.name = name_line(l), .id = s->id};
      if (peeked) {
        const auto* r = proto::match_of(m, s->id);
        // A strip without a counterpart in the file is not left out: the save adds it there.
        tile.sub = r && r->target ? (r->by_name ? fmt::format("in {}, by name", name)
                                                : fmt::format("in {}", name))
                                  : fmt::format("new in {}", name);
      }
      // Every tile stays pickable here, because recall safety doesn't apply to a save.
      tile.selected = among(ids, s->id);
      tiles.push_back(std::move(tile));
    }
  }

  return out;
}

// Goes through kParts, as all_console_parts() does, so a flag without a row in that table is
// neither seen here nor set there.
bool any_console_part(const proto::ConsoleParts& parts) {
  return std::any_of(kParts.begin(), kParts.end(), [&](const Part& p) { return parts.*p.flag; });
}

proto::ConsoleParts all_console_parts(bool on) {
  proto::ConsoleParts next;
  for (const auto& part : kParts) next.*part.flag = on;
  return next;
}

// The target is looked at first, then whether there is a console state, then the mode. `ids`
// follows the same rule as in tiles_of(), and `verdicts` should be the ones it returned for the
// same picks, as they are counted here and not worked out again.
std::string status_of(const std::optional<proto::MixerState>& state, const Target& t,
                      app::scenes::Mode mode, const Ids& ids, const proto::StripParts& strip_parts,
                      const proto::ConsoleParts& cparts, const proto::Verdicts& verdicts,
                      const std::string& name) {
  const auto* peeked = std::get_if<target::Peeked>(&t);
  std::vector<std::string> labels;
  for (const auto& part : kParts)
    if (cparts.*part.flag) labels.emplace_back(part.label);
  std::optional<std::string> summary;
  // Left unset when no part is ticked, so the branches below add no empty item. With Tempo alone
  // it is "console: Tempo".
  if (!labels.empty()) summary = "console: " + fmt::format("{}", fmt::join(labels, ", "));
  std::string status;
  std::vector<std::string> items;
  if (std::holds_alternative<target::Reading>(t)) {
    status = "Reading\u2026";
  } else if (const auto* u = std::get_if<target::Unreadable>(&t)) {
    status = "Can't be read: " + u->reason;
  } else if (std::holds_alternative<target::NewFile>(t)) {
    // Comes before the mode and ignores the picks, because a new file takes the whole session.
    // Past this branch the target can only be Peeked, which is why `peeked` is used below without
    // a check.
    status = "A new file: the whole session";
  } else if (!state) {
    status = "No strips picked";
  } else if (mode == app::scenes::Mode::Load) {
    if (ids.empty()) {
      items.emplace_back("No strips picked");
    } else {
      bool any = false;
      // One item for each verdict that occurs, in table order: two strips that are NotHere and one
      // that glides give "2 strips added as new strips · 1 strip glides".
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
    // Tests whether the file has a fade, not whether it is above zero: a stored 0 is the file's
    // own "fades at once" and wins over the console's. Without one the console's scene_fade
    // applies and is marked "(project)".
    if (const auto fade = peeked->file->recall_fade)
      items.push_back(*fade == 0 ? std::string("fades at once")
                                 : "fades over " + app::scenes::fade_text(*fade));
    else
      items.push_back(state->scene_fade == 0
                          ? std::string("fades at once (project)")
                          : "fades over " + app::scenes::fade_text(state->scene_fade) +
                                " (project)");
    status = fmt::format("{}", fmt::join(items, " \u00b7 "));
  } else if (mode == app::scenes::Mode::Save) {
    // Matched in the same direction as the save tiles, so the counts agree with their "in" and
    // "new in" lines.
    const auto m = proto::match_strips(peeked->file->strips, state->strips);
    std::size_t into = 0, added = 0;
    for (const auto id : ids) {
      const auto* r = proto::match_of(m, id);
      (r && r->target ? into : added) += 1;
    }
    if (into) items.push_back(fmt::format("the picked parts of {} strip{}", into, plural(into)));
    if (added) items.push_back(fmt::format("{} strip{} added there", added, plural(added)));
    if (summary) items.push_back(*summary);
    // "Into" is left off when there is nothing to put there.
    status = items.empty() ? std::string("Nothing picked")
                           : fmt::format("Into {}: {}", name, fmt::join(items, " \u00b7 "));
  } else {
    // A scope has one set of strip parts for all its picks, hence a count times the parts, as in
    // "2 strips × every part".
    if (!ids.empty())
      items.push_back(fmt::format("{} strip{} \u00d7 {}", ids.size(), plural(ids.size()),
                                  strip_parts == proto::every_part()
                                      ? std::string("every part")
                                      : app::strip::parts_text(strip_parts)));
    if (summary) items.push_back(*summary);
    status = items.empty() ? std::string("Nothing picked")
                           : fmt::format("{}", fmt::join(items, " \u00b7 "));
  }
  return status;
}

// Draws what `tiles` says and keeps no state. A tap changes `picked`, and the tile looks different
// once the caller passes new tiles made from it.
VNode partial_tiles(const partial_tilesProps& p) {
  auto tile_list = el("div").cls("cv-strip-tiles");
  // Copied out of the props for the click handlers, which run after this call has returned.
  const auto picked = p.picked;
  for (const auto& tile : p.tiles) {
    auto row = el("div")
                   .with_key(std::to_string(tile.id.value))
                   .cls(tile.selected   ? "cv-strip-tile selected"
                        : tile.pickable ? "cv-strip-tile"
                                        : "cv-strip-tile off")
                   .attr("data-press", "true")
                   .on("click", [picked, id = tile.id, ok = tile.pickable](const Event&) {
                     if (!ok) return;
                     // Takes the picks as they are at the click, not as they were when drawn, so
                     // two taps before a redraw both count. A new pick goes to the end, which
                     // keeps the picks in tap order.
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
  return tile_list;
}

// `parts` decides how the buttons look and `console_parts` takes the clicks, so the caller has to
// pass the signal's value back in as `parts` for a toggle to show.
VNode partial_console(const partial_consoleProps& p) {
  auto console_box = el("div").cls("cv-partial-console");
  for (const auto& g : kGroups) {
    auto group = el("div").cls("cv-strip-check-group").with_key(g.caption);
    group.child(el("span").cls("cv-tile-caption").child(text(g.caption)));
    for (const auto i : g.parts)
      group.child(
          el("div")
              .cls("cv-strip-check")
              .with_key(std::to_string(i))
              .child(component(default_button,
                               default_buttonProps{
                                   .toggled = p.parts.*kParts[i].flag,
                                   .text = kParts[i].label,
                                   .onclick = [console_parts = p.console_parts, i](const Event&) {
                                     // Flips one flag in the current value and sets the whole
                                     // struct again, which leaves the other parts as they are. The
                                     // handler keeps just the index, as kParts lives as long as
                                     // the program.
                                     auto next = console_parts.peek();
                                     next.*kParts[i].flag = !(next.*kParts[i].flag);
                                     console_parts.set(next);
                                   }})));
    console_box.child(std::move(group));
  }
  return console_box;
}

}  // namespace ui::partial
