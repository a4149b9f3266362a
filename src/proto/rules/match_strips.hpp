#pragma once
// Which strip of the console receives each strip brought in from elsewhere (a scene or
// session file, another session, a template set): the same id under the same name first,
// then a name that only one strip carries on each side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// One entry per strip brought in that can be matched at all (channels, buses and control
// strips; never send strips or template editors), in the order of the list brought in.
struct Match {
  std::optional<StripId> target;  // the console strip that receives it; none: unmatched
  StripId source;
  bool by_name = false;
  bool operator==(const Match&) const = default;
};

using Matches = std::vector<Match>;

// `console`: the strips of the console being changed; `other`: the strips brought in.
Matches match_strips(const std::vector<Strip>& console, const std::vector<Strip>& other);

// The console strip that receives strip `id` of the other list; none for an id without an
// entry or whose entry is unmatched.
std::optional<StripId> mapped(const Matches& matches, StripId id);

// The entry of strip `id` of the other list, if it has one.
const Match* match_of(const Matches& matches, StripId id);
Match* match_of(Matches& matches, StripId id);

// `mapped` for many ids of one list of matches whose entries no longer come or go (their
// targets may still be set): the same answers, each found without walking the list. It reads
// the list it was built on.
class MatchIndex {
 public:
  explicit MatchIndex(const Matches& matches);
  std::optional<StripId> mapped(StripId id) const;
  // Where strip `id`'s entry is in the list, as `match_of` finds it; none without one.
  std::optional<std::size_t> position(StripId id) const;

 private:
  const Matches& matches_;
  std::unordered_map<std::uint32_t, std::size_t> first_;
};

}  // namespace proto
