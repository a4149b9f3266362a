/*
 * Narrows the scanned plug-ins to the rows and status lines of the picker, then draws them. The
 * pure part is picker_view: it gathers the categories, drops entries outside the chosen one,
 * scores each label against the query's words and sorts by score. Label and query both pass
 * through lower_points, so they are compared as lower-cased code points. plugin_picker keeps the
 * query and category as signals, rebuilds the view on each render, and hands a clicked row's kind
 * to set_insert.
 */
#include "src/ui/inserts/picker.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/inserts/set_insert.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::edit {

using namespace ui::vdom;
using ui::vdom::text;

std::u32string lower_points(std::string_view utf8) {
  // The lower-casing writes U+FFFD for ill-formed input; a byte it missed would be one too.
  const std::string low = cv::unicode::to_lower(utf8);
  std::u32string out;
  // An upper bound, since each code point takes at least one byte.
  out.reserve(low.size());
  for (std::size_t i = 0; i < low.size();) {
    char32_t c = 0;
    const std::size_t n = serde::utf8::decode(low, i, c);
    out.push_back(n == 0 ? U'\uFFFD' : c);
    // A failed decode still moves on by one byte; otherwise the loop would never end.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::vector<std::u32string> query_words(std::string_view query) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (const char32_t c : lower_points(query)) {
    if (cv::unicode::white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // Needed after the move as well, which leaves the string in an unspecified state.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Finds each word's characters in order, gaps allowed, taking the first hit each time. Characters
// skipped before a word's first letter cost 1 each, those between its letters 2. In "tape echo",
// "echo" takes the e at 3, then skips two characters to the c at 6: 3 + 2 * 2 = 7. Lower is
// better, and no words at all score 0, so a blank query matches every label.
std::optional<std::uint64_t> match_score(const std::u32string& label,
                                         const std::vector<std::u32string>& words) {
  std::uint64_t score = 0;
  for (const auto& word : words) {
    // Each word searches from the start of the label, so the order of the words doesn't matter.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const auto at = label.find(word[i], pos);
      if (at == std::u32string::npos) return std::nullopt;
      score += (i == 0 ? 1u : 2u) * (at - pos);
      pos = at + 1;
    }
  }
  return score;
}

namespace {

// Returns a reference to the argument or to the static string, so the argument must outlive the
// result.
const std::string& category_of(const std::string& c) {
  static const std::string other = "Other";
  return c.empty() ? other : c;
}

std::string row_text(const proto::InsertKind& kind, const std::vector<std::string>& intel) {
  auto label = kind.label();
  if (const auto* v = kind.vst3();
      v && std::find(intel.begin(), intel.end(), v->path) != intel.end())
    label += platform::this_computer(" \u00b7 Intel");
  return label;
}

// Built from the row's content, not its position, so a row keeps its key when typing reorders the
// list. The path's length marks where the path ends, and has_value() tells a missing name from an
// empty one. A test delay of 0 gives "t0".
std::string kind_key(const proto::InsertKind& kind) {
  if (const auto* v = kind.vst3())
    return fmt::format("v{}:{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", v->path.size(), v->path,
                       v->name.value_or(""), v->name.has_value(), v->off, v->gain_db, v->mix) +
           fmt::format("\x1f{}", v->instance);
  // Throws for a kind that is neither of the two, so a new kind needs its own branch here.
  return fmt::format("t{}", std::get<proto::insert::TestDelay>(kind).n);
}

VNode cell(std::string label, bool selected, std::function<void(const Event&)> click) {
  return el("div")
      .cls(selected ? "cv-device-box selected" : "cv-device-box")
      .attr("data-press", "true")
      .on("click", std::move(click))
      .with_key(label)
      .child(el("span").cls("cv-device-name").child(text(label)));
}

VNode line(bool shown, const char* t) {
  // The placeholder holds the hidden line's place among its siblings.
  if (!shown) return placeholder();
  return el("div").cls("cv-device-lines").child(el("span").cls("label").child(text(t)));
}

}  // namespace

PickerView picker_view(const std::vector<std::pair<proto::InsertKind, std::string>>& plugins,
                       const std::vector<std::string>& intel, bool scanning, std::string_view query,
                       const std::optional<std::string>& category) {
  PickerView out;
  std::set<std::string> names;
  // Taken from all plug-ins before any filter, so the category cells don't change while the user
  // types. The set drops duplicates and sorts by bytes, upper case before lower case.
  for (const auto& [kind, cat] : plugins) names.insert(category_of(cat));
  out.categories.assign(names.begin(), names.end());
  const auto words = query_words(query);
  // The pointers refer into plugins, which must stay unchanged until the rows are copied out
  // below.
  std::vector<std::pair<std::uint64_t, const proto::InsertKind*>> matches;
  for (const auto& [kind, cat] : plugins) {
    if (category && category_of(cat) != *category) continue;
    if (const auto score = match_score(lower_points(kind.label()), words))
      matches.emplace_back(*score, &kind);
  }
  // Stable, so equal scores keep the order of the list; with a blank query that is the whole
  // order.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [score, kind] : matches) out.rows.push_back({*kind, row_text(*kind, intel)});
  const bool blank = ui::text::trim_white(query).empty();
  const bool filter = category.has_value() || !blank;
  if (!filter) {
    proto::InsertKind delay{proto::insert::TestDelay{0}};
    out.rows.push_back({delay, delay.label()});
  }
  out.scanning = scanning;
  out.none_found = plugins.empty() && !scanning;
  // The two lines exclude each other: with no plug-ins and no scan running, a query shows only
  // none_found.
  out.no_match = matches.empty() && !out.none_found && filter;
  return out;
}

VNode plugin_picker(const plugin_pickerProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  // Held by the component rather than the props, so a new plug-in list leaves the typed query and
  // the category in place.
  auto query = use_signal(std::string());
  auto category = use_signal(std::optional<std::string>());
  const auto& q = query.get();
  const auto& cat = category.get();
  const auto view = picker_view(p.plugins, p.intel, p.scanning, q, cat);

  auto head = el("div").cls("cv-device-grid cv-cols-6 cv-device-head");
  head.child(
      el("div")
          .cls("cv-pick-field cv-span-2")
          .child(el("span").cls("cv-tile-caption").child(text("Search")))
          .child(component(shared_ui::components::text_input::text_input,
                           shared_ui::components::text_input::text_inputProps{
                               .value = q,
                               .onchange = [query](std::string t) { query.set(std::move(t)); },
                               .placeholder = "Plugin name"})));
  const auto pick_cat = [category](std::optional<std::string> c) {
    return [category, c = std::move(c)](const Event&) {
      // Clicking the category already chosen sets nothing.
      if (category.peek() != c) category.set(c);
    };
  };
  head.child(cell("All", !cat, pick_cat(std::nullopt)));
  // An empty cat equals no name, so with "All" chosen none of these cells is selected.
  for (const auto& name : view.categories) head.child(cell(name, cat == name, pick_cat(name)));

  auto grid = el("div").cls("cv-device-grid");
  const auto strip = p.strip;
  const auto slot = p.slot;
  for (const auto& row : view.rows)
    grid.child(el("div")
                   .cls("cv-device-box")
                   .attr("data-press", "true")
                   .attr("title", row.text)
                   .on("click",
                       [engine, alerts, strip, slot, kind = row.kind](const Event&) {
                         set_insert(engine, alerts, strip, slot, kind);
                       })
                   .with_key(kind_key(row.kind))
                   .child(el("span").cls("cv-device-name").child(text(row.text))));
  auto list =
      el("div")
          .cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows")
          .child(std::move(grid))
          .child(line(view.scanning, "Scanning plugins\u2026"))
          .child(line(view.none_found,
                      "No plugins found: Settings \u203a General \u203a Plugins can rescan"))
          .child(line(view.no_match, "No plugin matches"));
  return el("div").cls("cv-device-pane cv-flat-pane").child(std::move(head)).child(std::move(list));
}

}  // namespace ui::edit
