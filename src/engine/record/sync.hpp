#pragma once
// Keeping the track files durable while a take records: a few files per pass, so the cost of
// flushing is spread over the recording, each synced file's header sizes rewritten.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/record/track.hpp"

namespace engine::record {

inline constexpr std::chrono::milliseconds kSyncEvery{50};
inline constexpr std::uint64_t kTracksPerSync = 40;
inline constexpr std::uint64_t kFullSyncEvery = 15;

// A pass is due 50 ms after the previous one; a clock that reads earlier than `last` is not.
bool sync_due(std::chrono::steady_clock::time_point last,
              std::chrono::steady_clock::time_point now);

// One pass over ceil(tracks / 40) files, taken in rotation from `turn`: each file's `syncs`
// goes up, it is flushed (fully when syncs + its index is a multiple of 15), the flushed range
// leaves the page cache, and its sizes are rewritten. The first failure ends the pass with
// the system's error text.
tl::expected<void, std::string> sync_pass(std::span<Track> tracks, std::uint64_t& turn,
                                          bool float_);

// Closing a track for good: full flush, final sizes, full flush.
tl::expected<void, std::string> close_track(Track& track, bool float_);

}  // namespace engine::record
