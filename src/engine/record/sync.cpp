/*
 * Spreads the flushing of a take's files over many short passes. A shared turn counter picks the
 * files in rotation, and each picked file is flushed, dropped from the page cache and given new
 * header sizes, in that order, so the header counts only data that was flushed first.
 */
#include "src/engine/record/sync.hpp"

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/wav.hpp"

namespace engine::record {

namespace {

constexpr std::uint64_t kPage = 4096;

tl::unexpected<std::string> os(int err) {
  return tl::unexpected(engine::io::os_error_text(err));
}

}  // namespace

bool sync_due(std::chrono::steady_clock::time_point last,
              std::chrono::steady_clock::time_point now) {
  return now >= last && now - last >= kSyncEvery;
}

tl::expected<void, std::string> sync_pass(std::span<Track> tracks, std::uint64_t& turn,
                                          bool float_) {
  const std::uint64_t count = tracks.size();
  if (count == 0) return {};
  // Rounds up, so 41 tracks need 2 files per pass.
  const std::uint64_t n = (count + kTracksPerSync - 1) / kTracksPerSync;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t index = turn % count;
    ++turn;
    Track& t = tracks[index];
    FileIo& io = t.io();
    ++t.syncs;
    // Adding the index staggers the costlier full flushes: files with equal `syncs` do not all
    // reach a multiple of 15 together.
    const bool full = (t.syncs + index) % kFullSyncEvery == 0;
    if (auto r = full ? io.full_sync(t.fd()) : io.sync(t.fd()); !r) return os(r.error());
    // The page holding the previous end may have been partly dropped; start at its border.
    const std::uint64_t end = t.header_len + t.data_len;
    // For example, 10000 is rounded down to 8192.
    const std::uint64_t from = t.uncached_from / kPage * kPage;
    if (end > from) io.drop_cache(t.fd(), from, end - from);
    t.uncached_from = end;
    if (auto r = wav::set_sizes(io, t.fd(), t.header_len, t.data_len, wav::block_align(float_)); !r)
      return os(r.error());
  }
  return {};
}

tl::expected<void, std::string> close_track(Track& t, bool float_) {
  FileIo& io = t.io();
  // The samples must be down before the sizes that describe them; the second full flush then
  // covers the rewritten header.
  if (auto r = io.full_sync(t.fd()); !r) return os(r.error());
  if (auto r = wav::set_sizes(io, t.fd(), t.header_len, t.data_len, wav::block_align(float_)); !r)
    return os(r.error());
  if (auto r = io.full_sync(t.fd()); !r) return os(r.error());
  return {};
}

}  // namespace engine::record
