// Strip matching. Names are compared byte for byte; a control strip and a channel never
// match each other, whatever their names.

#include "src/proto/rules/match_strips.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace proto {

namespace {

struct StripKey {
  StripId id;
  bool control = false;
  std::string_view name;
};

std::vector<StripKey> keys_of(const std::vector<Strip>& strips) {
  std::vector<StripKey> keys;
  keys.reserve(strips.size());
  for (const auto& s : strips) {
    if (s.group)
      keys.push_back({s.id, true, s.name});
    else if (!s.send_of && !s.edits)
      keys.push_back({s.id, false, s.name});
  }
  return keys;
}

bool same_kind(const StripKey& a, const StripKey& b) {
  return a.control == b.control && a.name == b.name;
}

}  // namespace

Matches match_strips(const std::vector<Strip>& console, const std::vector<Strip>& other) {
  const std::vector<StripKey> here = keys_of(console);
  const std::vector<StripKey> there = keys_of(other);
  // The console's keys by id and by kind, each in console order, so that a match looks up
  // its candidates rather than walking every strip.
  using Kind = std::pair<bool, std::string_view>;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> here_by_id;
  std::map<Kind, std::vector<std::size_t>> here_by_kind;
  std::map<Kind, std::size_t> there_count;
  for (std::size_t i = 0; i < here.size(); ++i) {
    here_by_id[here[i].id.value].push_back(i);
    here_by_kind[{here[i].control, here[i].name}].push_back(i);
  }
  for (const auto& k : there) ++there_count[{k.control, k.name}];
  std::unordered_set<std::uint32_t> used;
  const auto is_used = [&](StripId id) { return used.count(id.value) != 0; };

  Matches out;
  out.reserve(there.size());
  for (const auto& k : there) {
    Match m{std::nullopt, k.id, false};
    const StripKey* it = nullptr;
    if (const auto ids = here_by_id.find(k.id.value); ids != here_by_id.end())
      for (const std::size_t i : ids->second)
        if (same_kind(here[i], k)) {
          it = &here[i];
          break;
        }
    // A list brought in that repeats an id must still give each console strip one strip.
    if (it && !is_used(it->id)) {
      m.target = it->id;
      used.insert(it->id.value);
    }
    out.push_back(m);
  }

  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].target) continue;
    const StripKey& k = there[i];
    if (there_count[{k.control, k.name}] != 1) continue;
    const auto same = here_by_kind.find({k.control, k.name});
    if (same == here_by_kind.end()) continue;
    // The first free twin, and whether a second one makes it ambiguous.
    const StripKey* first = nullptr;
    bool ambiguous = false;
    for (const std::size_t h : same->second) {
      if (is_used(here[h].id)) continue;
      if (first) {
        ambiguous = true;
        break;
      }
      first = &here[h];
    }
    if (!first || ambiguous) continue;
    out[i].target = first->id;
    out[i].by_name = true;
    used.insert(first->id.value);
  }
  return out;
}

MatchIndex::MatchIndex(const Matches& matches) : matches_(matches) {
  for (std::size_t i = 0; i < matches.size(); ++i) first_.emplace(matches[i].source.value, i);
}

std::optional<StripId> MatchIndex::mapped(StripId id) const {
  const auto at = position(id);
  return at ? matches_[*at].target : std::nullopt;
}

std::optional<std::size_t> MatchIndex::position(StripId id) const {
  const auto it = first_.find(id.value);
  return it == first_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

const Match* match_of(const Matches& matches, StripId id) {
  const auto it =
      std::find_if(matches.begin(), matches.end(), [&](const Match& m) { return m.source == id; });
  return it == matches.end() ? nullptr : &*it;
}

Match* match_of(Matches& matches, StripId id) {
  const auto it =
      std::find_if(matches.begin(), matches.end(), [&](const Match& m) { return m.source == id; });
  return it == matches.end() ? nullptr : &*it;
}

std::optional<StripId> mapped(const Matches& matches, StripId id) {
  const Match* m = match_of(matches, id);
  return m ? m->target : std::nullopt;
}

}  // namespace proto
