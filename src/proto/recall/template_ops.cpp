/*
 * Folds the strip that edits a template back into the template's file and builds the state copy
 * meant for disk. In saved() the order matters: editing strips are folded, then removed with their
 * routes, then runtime fields are reset and preamp memories pruned. The rest splits plug-in
 * settings from template files and fits a number into a name of limited length.
 */
#include "src/proto/recall/template_ops.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/apply/clear_runtime.hpp"
#include "src/proto/records/chars.hpp"

namespace proto {

namespace {

// Ends that are not strips never match, so a route is dropped only for a strip at one of its ends.
bool from_or_into(const Connection& c, const std::vector<StripId>& ids) {
  const auto has = [&](StripId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (const auto* f = std::get_if<source::Strip>(&c.from); f && has(f->id)) return true;
  const auto* t = std::get_if<dest::Strip>(&c.to);
  return t && has(t->id);
}

}  // namespace

std::optional<StripFile> fold_template(const MixerState& state, const Template& tmpl,
                                       const StatesOf& states_of) {
  const auto editor = std::find_if(state.strips.begin(), state.strips.end(),
                                   [&](const Strip& s) { return s.edits == tmpl.id; });
  if (editor == state.strips.end()) return std::nullopt;
  auto file = strip_file(state, editor->id, states_of);
  if (!file) return std::nullopt;
  make_template(*file);
  // Written after make_template, so the editing strip's own id, name and groups never reach the
  // template's file.
  file->strip.id = tmpl.file.strip.id;
  file->strip.name = tmpl.name;
  file->strip.groups = tmpl.file.strip.groups;
  return file;
}

MixerState saved(const MixerState& state) {
  MixerState copy = state;
  if (std::any_of(copy.strips.begin(), copy.strips.end(),
                  [](const Strip& s) { return s.edits.has_value(); })) {
    // Must run before the editing strips are erased, since fold_template finds them in copy. A
    // template that nobody edits keeps its file.
    for (auto& t : copy.templates)
      if (auto file = fold_template(copy, t, no_states)) t.file = std::move(*file);
    std::vector<StripId> editors;
    for (const auto& s : copy.strips)
      if (s.edits) editors.push_back(s.id);
    std::erase_if(copy.strips, [](const Strip& s) { return s.edits.has_value(); });
    std::erase_if(copy.connections, [&](const Connection& c) { return from_or_into(c, editors); });
  }
  clear_runtime(copy);
  // The editing strips are already gone here, so their preamp memories go too.
  std::erase_if(copy.slot_preamps,
                [&](const auto& e) { return !find_strip(copy.strips, std::get<0>(e)); });
  return copy;
}

std::vector<std::pair<std::uint32_t, StripFile>> take_template_files(Templates& templates) {
  std::vector<std::pair<std::uint32_t, StripFile>> out;
  out.reserve(templates.size());
  for (auto& t : templates) {
    // The complete file is copied out before its settings are cleared.
    out.emplace_back(t.id, t.file);
    t.file.states.clear();
    for (auto& e : t.file.send_strips) e.states.clear();
  }
  return out;
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
  const std::string suffix = " " + std::to_string(n);
  // The suffix is plain ASCII, so its size is its character count: " 10" takes 3 and leaves 61 of
  // 64.
  const std::size_t room =
      suffix.size() >= kTemplateNameChars ? 0 : kTemplateNameChars - suffix.size();
  std::string prefix(name);
  cut_chars(prefix, room);
  return prefix + suffix;
}

}  // namespace proto
