#pragma once
// A connection's meter watch: the strips and connections its meter frames cover.

#include <cstddef>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/wire/cmd_perf.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine {

inline constexpr std::size_t kMaxWatched = 4096;

struct MeterWatch {
  std::vector<proto::StripId> strips;  // sorted, no duplicates
  std::vector<proto::ConnId> connections;

  // The first 4096 ids of each list; duplicates collapse.
  static MeterWatch from(const proto::cmd::WatchMeters& ask);
  bool watches(proto::StripId id) const;
  bool watches(proto::ConnId id) const;
};

// The frame for one connection: the strip-keyed and connection-keyed lists keep only
// watched entries (automix is not cut), every other field whole.
proto::Meters cut(const proto::Meters& meters, const MeterWatch& watch);

}  // namespace engine
