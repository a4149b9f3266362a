/*
 * Checks and numbers template names, folds a strip that edits a template back into the template's
 * file, and reduces a state to what is saved. White space is trimmed by code point, so the text is
 * decoded as UTF-8 first. While a template is being edited, its current content lives in a strip
 * whose edits field holds the template's id; saving folds that strip in before removing it and its
 * connections.
 */
#include "src/proto/template_ops.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/chars.hpp"
#include "src/proto/clear_runtime.hpp"

namespace proto {

namespace {

// The code point starting at s[i] and its length in bytes; a malformed byte reads as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut off by the end of the text is read as one byte, which keeps s[i + k] in bounds.
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // Keeps the payload bits of the lead byte: for C2 A0, n is 2 and 0xC2 & 0x1F is 2; then 2 << 6 |
  // 0x20 gives 0xA0, the no-break space.
  char32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at either end.
std::string_view trimmed(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [cp, n] = decode_at(s, start);
    if (!is_space(cp)) break;
    start += n;
  }
  // end moves past each character that isn't white space, so inner spaces stay and a text of white
  // space alone comes out empty.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    const auto [cp, n] = decode_at(s, i);
    i += n;
    if (!is_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

bool from_or_into(const Connection& c, const std::vector<StripId>& ids) {
  const auto has = [&](StripId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (const auto* f = std::get_if<source::Strip>(&c.from); f && has(f->id)) return true;
  const auto* t = std::get_if<dest::Strip>(&c.to);
  return t && has(t->id);
}

}  // namespace

std::optional<std::string> template_name_ok(std::string_view name) {
  const auto t = trimmed(name);
  if (t.empty()) return "a template needs a name";
  if (count_chars(t) > kMaxTemplateNameChars)
    return "a template's name is at most " + std::to_string(kMaxTemplateNameChars) + " characters";
  return std::nullopt;
}

std::optional<StripFile> fold_template(const MixerState& state, const Template& tmpl,
                                       const StatesOf& states_of) {
  const auto editor = std::find_if(state.strips.begin(), state.strips.end(),
                                   [&](const Strip& s) { return s.edits == tmpl.id; });
  if (editor == state.strips.end()) return std::nullopt;
  auto file = strip_file(state, editor->id, states_of);
  if (!file) return std::nullopt;
  make_template(*file);
  // The file was built from the editing strip, so id, name and groups are put back from the
  // template.
  file->strip.id = tmpl.file.strip.id;
  file->strip.name = tmpl.name;
  file->strip.groups = tmpl.file.strip.groups;
  return file;
}

MixerState saved(const MixerState& state) {
  MixerState copy = state;
  if (std::any_of(copy.strips.begin(), copy.strips.end(),
                  [](const Strip& s) { return s.edits.has_value(); })) {
    // Folding must come before the erasures below, as it reads the editing strips and their
    // connections. A template that no strip edits keeps its file.
    for (auto& t : copy.templates)
      if (auto file = fold_template(copy, t, no_states)) t.file = std::move(*file);
    std::vector<StripId> editors;
    for (const auto& s : copy.strips)
      if (s.edits) editors.push_back(s.id);
    std::erase_if(copy.strips, [](const Strip& s) { return s.edits.has_value(); });
    std::erase_if(copy.connections, [&](const Connection& c) { return from_or_into(c, editors); });
  }
  clear_runtime(copy);
  // Runs after the editing strips are gone, so their entries go as well.
  std::erase_if(copy.slot_preamps, [&](const auto& e) {
    return std::none_of(copy.strips.begin(), copy.strips.end(),
                        [&](const Strip& s) { return s.id == std::get<0>(e); });
  });
  return copy;
}

std::vector<std::pair<std::uint32_t, StripFile>> take_template_files(Templates& templates) {
  std::vector<std::pair<std::uint32_t, StripFile>> out;
  out.reserve(templates.size());
  for (auto& t : templates) {
    // The full file is copied out before its states are cleared; the template itself stays in the
    // list.
    out.emplace_back(t.id, t.file);
    t.file.states.clear();
    for (auto& e : t.file.send_strips) e.states.clear();
  }
  return out;
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
  const std::string suffix = " " + std::to_string(n);
  // The number is kept whole and the name gives way to it. The suffix is ASCII, so its size in
  // bytes is also its count of characters.
  const std::size_t room =
      suffix.size() >= kMaxTemplateNameChars ? 0 : kMaxTemplateNameChars - suffix.size();
  std::string prefix(name);
  cut_chars(prefix, room);
  return prefix + suffix;
}

}  // namespace proto
