// Strip matching. Names are compared byte for byte; a control strip and a channel never
// match each other, whatever their names.

#include "src/proto/rules/match_strips.hpp"

#include <algorithm>
#include <string_view>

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
  std::vector<StripId> used;
  const auto is_used = [&](StripId id) {
    return std::find(used.begin(), used.end(), id) != used.end();
  };

  Matches out;
  out.reserve(there.size());
  for (const auto& k : there) {
    Match m{std::nullopt, k.id, false};
    const auto it = std::find_if(here.begin(), here.end(), [&](const StripKey& h) {
      return h.id == k.id && same_kind(h, k);
    });
    // A list brought in that repeats an id must still give each console strip one strip.
    if (it != here.end() && !is_used(it->id)) {
      m.target = it->id;
      used.push_back(it->id);
    }
    out.push_back(m);
  }

  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].target) continue;
    const StripKey& k = there[i];
    const auto twins = std::count_if(there.begin(), there.end(),
                                     [&](const StripKey& o) { return same_kind(o, k); });
    if (twins != 1) continue;
    const auto free_twin = [&](auto from) {
      return std::find_if(from, here.end(),
                          [&](const StripKey& h) { return same_kind(h, k) && !is_used(h.id); });
    };
    const auto first = free_twin(here.begin());
    if (first == here.end()) continue;
    if (free_twin(std::next(first)) != here.end()) continue;  // ambiguous
    out[i].target = first->id;
    out[i].by_name = true;
    used.push_back(first->id);
  }
  return out;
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
