#pragma once
// One track file of a take while it records: the staged bytes not yet written, how much of
// the file is good, and the file itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/record/file_io.hpp"
#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

// Silence that has to be written goes from one shared zero block, in pieces of at most this.
inline constexpr std::size_t kSilenceBytes = 49152;
// Staged bytes go to the file once they reach this (or on a forced drain).
inline constexpr std::size_t kWriteAt = 262144;
inline constexpr std::size_t kPendingCapacity = 266240;

class Track {
 public:
  // Creates take folder / track.file, truncated, and writes its header with one write. The
  // error is "<file>: <os error text>".
  static tl::expected<Track, std::string> create(FileIo& io, const std::filesystem::path& folder,
                                                 const proto::TrackInfo& track,
                                                 const proto::Take& take, std::uint64_t time_ref);

  Track(Track&& other) noexcept;
  Track& operator=(Track&& other) noexcept;
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;
  ~Track();

  // Writes all of `pending` (silence false; count ignored) or `count` zero bytes (silence
  // true, at most kSilenceBytes) at the file position. On failure the file is cut back to
  // header_len + data_len and positioned there, so no partial block stays and the next write
  // follows the good data; `pending` is left to the caller either way.
  tl::expected<void, std::string> write(bool silence, std::size_t count);
  // Appends `bytes` zero bytes. The file is grown over them as a hole, which reads as zeros
  // and costs no data write: on a disk too slow for the take, writing the lost frames' silence
  // would cost more than the audio it stands for and the recorder would fall further behind
  // with every gap. Where the file cannot grow that way the zeros are written in pieces.
  tl::expected<void, std::string> silence(std::uint64_t bytes);

  int fd() const { return handle_; }
  FileIo& io() const { return *io_; }

  std::vector<std::uint8_t> pending;
  std::uint64_t header_len = 0;
  std::uint64_t data_len = 0;  // sample bytes in the file, silence included
  std::uint64_t syncs = 0;     // sync passes that flushed this file
  // Everything before this offset was made durable and dropped from the page cache.
  std::uint64_t uncached_from = 0;
  // The file owns its blocks up to this offset (reserved ahead of its data); false once its
  // file system turned a reservation down as unsupported.
  std::uint64_t reserved = 0;
  bool reservable = true;

 private:
  Track(FileIo& io, int fd, std::uint64_t header_len);
  void release();

  FileIo* io_ = nullptr;
  int handle_ = -1;
};

}  // namespace engine::record
