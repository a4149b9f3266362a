/*
 * Appends sample bytes and silence to one WAV file while keeping a known good end, header_len +
 * data_len. Creation writes the header; after that, data_len moves on only once a whole block or
 * hole is in place, so a failure can be undone by cutting back to it. One Track owns the
 * descriptor at a time and closes it when destroyed or assigned over.
 */
#include "src/engine/record/track.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/wav.hpp"

namespace engine::record {

namespace {

const std::array<std::uint8_t, kSilenceBytes> kZeros{};

// One complete write: short writes go on, interrupted ones are retried.
IoResult<void> write_all(FileIo& io, int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto w = io.write(fd, p, n);
    if (!w) {
      if (w.error() == EINTR) continue;
      return tl::unexpected(w.error());
    }
    // A write that takes nothing would repeat this loop forever, so it counts as an I/O error.
    if (*w == 0) return tl::unexpected(EIO);
    p += *w;
    n -= *w;
  }
  return {};
}

}  // namespace

Track::Track(FileIo& io, int fd, std::uint64_t h) : header_len(h), io_(&io), handle_(fd) {
  pending.reserve(kPendingCapacity);
}

// The source's handle becomes -1, so its destructor closes nothing. A new field has to be added
// both here and in the move assignment.
Track::Track(Track&& o) noexcept
    : pending(std::move(o.pending)),
      header_len(o.header_len),
      data_len(o.data_len),
      syncs(o.syncs),
      uncached_from(o.uncached_from),
      reserved(o.reserved),
      reservable(o.reservable),
      io_(o.io_),
      handle_(std::exchange(o.handle_, -1)) {}

Track& Track::operator=(Track&& o) noexcept {
  if (this != &o) {
    // The file held so far is closed first, or its descriptor would leak; on self-assignment this
    // would close the very file being kept.
    release();
    pending = std::move(o.pending);
    header_len = o.header_len;
    data_len = o.data_len;
    syncs = o.syncs;
    uncached_from = o.uncached_from;
    reserved = o.reserved;
    reservable = o.reservable;
    io_ = o.io_;
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

Track::~Track() {
  release();
}

void Track::release() {
  if (handle_ >= 0 && io_) io_->close(handle_);
  handle_ = -1;
}

tl::expected<Track, std::string> Track::create(FileIo& io, const std::filesystem::path& folder,
                                               const proto::TrackInfo& track,
                                               const proto::Take& take, std::uint64_t time_ref) {
  const auto fail = [&](int err) {
    return tl::unexpected(track.file + ": " + engine::io::os_error_text(err));
  };
  const auto fd = io.create(folder / track.file);
  if (!fd) return fail(fd.error());
  // From here the Track owns the descriptor, so a failed header write closes it on return.
  Track t(io, *fd, wav::header_len(take.float_));
  const std::vector<std::uint8_t> head = wav::header({.rate = take.rate,
                                                      .float_ = take.float_,
                                                      .label = track.label,
                                                      .started = take.started,
                                                      .time_ref = time_ref,
                                                      .in_latency = track.in_latency});
  if (auto w = write_all(io, *fd, head.data(), head.size()); !w) return fail(w.error());
  return t;
}

tl::expected<void, std::string> Track::write(bool silence, std::size_t count) {
  const std::uint8_t* p = silence ? kZeros.data() : pending.data();
  const std::size_t n = silence ? std::min(count, kSilenceBytes) : pending.size();
  if (auto w = write_all(*io_, handle_, p, n); !w) {
    const std::uint64_t good = header_len + data_len;
    // Best effort: what matters is the error below.
    (void)io_->truncate(handle_, good);
    (void)io_->seek(handle_, good);
    reserved = std::min(reserved, good);  // the cut may have given the room back
    return tl::unexpected(engine::io::os_error_text(w.error()));
  }
  data_len += n;
  return {};
}

tl::expected<void, std::string> Track::silence(std::uint64_t bytes) {
  if (bytes == 0) return {};
  const std::uint64_t end = header_len + data_len + bytes;
  // Growing the file does not move the file position, so the seek must follow, or the next block
  // would overwrite the hole. With 690 header bytes, 3000 of data and 300 of silence, both go to
  // 3990.
  if (io_->truncate(handle_, end) && io_->seek(handle_, end)) {
    data_len += bytes;
    return {};
  }
  // Back to the good end before writing the zeros for real.
  (void)io_->truncate(handle_, header_len + data_len);
  reserved = std::min(reserved, header_len + data_len);
  (void)io_->seek(handle_, header_len + data_len);
  // 100000 bytes go out as 49152, 49152 and 1696. Pieces already written stay counted in data_len
  // when a later one fails.
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, kSilenceBytes));
    if (auto z = write(true, piece); !z) return z;
    left -= piece;
  }
  return {};
}

}  // namespace engine::record
