/*
 * Closes takes whose sidecar still says open, trusting the length of each track file over the
 * sizes in its header. For each such take the track files are repaired first, the shortest one
 * gives the take's length, the peak file and temporaries go, and the closed sidecar is written
 * last. That order makes the work repeatable: if it stops halfway, the sidecar still says open and
 * the next run starts over. A failure on one file or take is logged or passed over, and the walk
 * goes on.
 */
#include "src/engine/record/recover.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/chunks.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataChunk = "no data chunk";

// Little-endian, as WAV stores its numbers: bytes 06 00 give 6.
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

tl::expected<std::uint64_t, std::string> repair_track(FileIo& io, const fs::path& file) {
  const auto os = [](int err) { return tl::unexpected(io::os_error_text(err)); };
  const auto fd = io.open_rw(file);
  if (!fd) return os(fd.error());
  // Closes the descriptor on every return below, the early failures included.
  struct Closer {
    FileIo& io;
    int fd;
    ~Closer() { io.close(fd); }
  } closer{io, *fd};

  std::array<std::uint8_t, kHeadBytes> head{};
  std::size_t have = 0;
  for (;;) {
    const auto n = io.pread(*fd, head.data(), head.size(), 0);
    // A read interrupted by a signal is simply repeated.
    if (!n && n.error() == EINTR) continue;
    if (!n) return os(n.error());
    have = *n;
    break;
  }
  if (have < 20) return tl::unexpected(std::string(kNoDataChunk));

  const std::span<const std::uint8_t> bytes(head.data(), have);
  std::optional<std::uint16_t> align;
  std::optional<std::uint64_t> data_start;
  ChunkWalk walk(bytes);
  while (const auto c = walk.next()) {
    if (c->is("data")) {
      data_start = c->body;
      break;
    }
    // The block align sits 12 bytes into the fmt body, so 14 bytes must lie within what was read.
    // The walk ends at the data chunk, so a fmt chunk behind it is not seen.
    if (c->is("fmt ") && c->body + 14 <= have) align = get16(head.data() + c->body + 12);
  }
  if (!data_start || !align) return tl::unexpected(std::string(kNoDataChunk));

  const auto size = io.size(*fd);
  if (!size) return os(size.error());
  // A header with a zero align would divide by zero below; one byte then counts as a frame.
  const std::uint64_t frame = *align == 0 ? 1 : *align;
  // The comparison keeps the unsigned subtraction from wrapping when the file ends before its
  // data. With data at 80, a size of 1087 and 3-byte frames, 1007 / 3 gives 335 frames, and the
  // file is cut to 1085.
  const std::uint64_t frames = *size > *data_start ? (*size - *data_start) / frame : 0;
  const std::uint64_t data_len = frames * frame;
  if (auto r = io.truncate(*fd, *data_start + data_len); !r) return os(r.error());
  if (auto r = wav::set_sizes(io, *fd, *data_start, data_len, *align); !r) return os(r.error());
  // The frame count is returned only after the flush, so the caller cannot close the take on sizes
  // that have not been synced.
  if (auto r = io.full_sync(*fd); !r) return os(r.error());
  return frames;
}

void remove_leftovers(FileIo& io, const fs::path& folder) {
  // The added dot keeps the real files out of the match: "peaks.u8" itself stays, "peaks.u8.1.tmp"
  // goes.
  const std::string sidecar = std::string(proto::kTakeSidecarFile) + ".";
  const std::string peaks = std::string(kPeaksFile) + ".";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Names are collected first and removed afterwards, so the folder does not change under the
  // iterator.
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if ((starts_with(name, sidecar) || starts_with(name, peaks)) && ends_with(name, ".tmp"))
      doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) (void)io.remove(p);
}

void recover_all(FileIo& io, const fs::path& recordings) {
  std::vector<proto::TakeInfo> list;
  walk(recordings, "", 0, list);
  for (const proto::TakeInfo& entry : list) {
    if (entry.off) continue;
    const fs::path folder = recordings / entry.name;
    // A take cut off while its first sidecar was written is a folder with that write's
    // temporary file, which nothing would ever name again.
    if (entry.folder) {
      remove_leftovers(io, folder);
      continue;
    }
    auto take = read_take(folder);
    if (!take || !take->open) continue;

    // Empty until a file is repaired, which tells "none yet" from a file of 0 frames.
    std::optional<std::uint64_t> shortest;
    for (const proto::TrackInfo& t : take->tracks) {
      const auto frames = repair_track(io, folder / t.file);
      if (!frames) {
        log().warn("not recovered: {} take={} file={}", frames.error(), take->name, t.file);
        continue;
      }
      // The first file is compared with itself; after that 48000 and 47900 give 47900, a length
      // that each repaired file can fill.
      shortest = std::min(shortest.value_or(*frames), *frames);
    }
    take->frames = shortest.value_or(0);
    take->open = false;

    // Before the sidecar closes the take: once closed, nothing would come back for these.
    (void)io.remove(folder / kPeaksFile);
    remove_leftovers(io, folder);

    // If the text or the write fails, the sidecar on disk still says open, and the take is tried
    // again on the next run.
    const auto text = sidecar_text(*take);
    if (!text) {
      log().warn("recovered sidecar not made: {}", text.error());
      continue;
    }
    if (auto w = io.write_atomic(folder / proto::kTakeSidecarFile, *text); !w) {
      log().warn("recovered sidecar not written: {} take={}", io::os_error_text(w.error()),
                 take->name);
      continue;
    }
    log().info("recovered an interrupted take take={} frames={}", take->name, take->frames);
  }
}

}  // namespace engine::record
