/*
 * Turns a directory tree into a flat list of folders and takes, and loads single takes from their
 * sidecars. `walk` has `scan` collect and sort one level, appends an entry per directory and
 * recurses into those without a sidecar, so a folder's contents follow it directly. A directory
 * with a sidecar goes through `read_take`; if that refuses it, the entry is marked unreadable and
 * the walk goes on.
 */
#include "src/engine/record/listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/serde/api.hpp"
#include "src/serde/utf8.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

struct Entry {
  // Set when a sidecar is present, whether or not it can be read.
  bool take = false;
  std::string name;
  std::string key;  // the name lower-cased
  fs::path path;
};

// The name as text, each ill-formed byte as U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = serde::utf8::decode(s, i, cp);
    // A length of 0 marks an ill-formed byte, so the index must advance by itself or the loop
    // would never end.
    if (n == 0) {
      serde::utf8::encode(out, U'\uFFFD');
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = serde::utf8::decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<struct stat> stat_following(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::vector<Entry> scan(const fs::path& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing or unreadable directory looks just like an empty one to the caller.
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The kind from the listing when it has it, else lstat: a link is never a folder here.
    std::error_code kind_ec;
    const fs::file_status st = it->symlink_status(kind_ec);
    if (kind_ec || st.type() != fs::file_type::directory) continue;
    std::string name = lossy(it->path().filename().native());
    if (name.empty() || name.front() == '.') continue;
    Entry e;
    e.path = it->path();
    // Presence alone decides, so a directory with a broken sidecar is still a take and is not
    // entered as a folder.
    e.take = stat_following(e.path / proto::kTakeSidecarFile).has_value();
    e.key = proto::text::lower(name);
    e.name = std::move(name);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Directories without a sidecar go first; the stable sort leaves equal keys as the iterator
    // gave them.
    if (a.take != b.take) return !a.take;
    return a.key < b.key;
  });
  return entries;
}

std::optional<std::string> read_small(const fs::path& path, std::uint64_t limit) {
  const auto st = stat_following(path);
  if (!st || static_cast<std::uint64_t>(st->st_size) > limit) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  // One byte more than the limit tells a file that grew after the stat.
  text.resize(static_cast<std::size_t>(limit) + 1);
  std::size_t have = 0;
  bool ok = true;
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // With a limit of 4, a file that grew to 9 bytes is read up to 5, and 5 > 4 refuses it.
  if (!ok || have > limit) return std::nullopt;
  text.resize(have);
  return text;
}

}  // namespace

std::optional<proto::Take> read_take(const fs::path& folder) {
  const auto text = read_small(folder / proto::kTakeSidecarFile, kMaxSidecarBytes);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  auto take = serde::from_text<proto::Take>(*text);
  if (!take) return std::nullopt;
  // One bad name refuses the whole take, because callers join these names to the folder path.
  for (const proto::TrackInfo& t : take->tracks)
    if (!proto::track_file_ok(t.file)) return std::nullopt;
  return std::move(*take);
}

void walk(const fs::path& dir, std::string_view prefix, unsigned depth,
          std::vector<proto::TakeInfo>& out) {
  for (Entry& e : scan(dir)) {
    // Only the listed text uses the converted name; `e.path` keeps the original bytes, so an
    // ill-formed name can still be opened.
    std::string listed = prefix.empty() ? e.name : std::string(prefix) + "/" + e.name;
    if (e.take) {
      const auto take = read_take(e.path);
      if (!take) {
        out.push_back(proto::TakeInfo::of_unreadable(std::move(listed)));
        continue;
      }
      std::uint64_t bytes = 0;
      // A track file that is missing adds nothing to the sum and does not make the take
      // unreadable.
      for (const proto::TrackInfo& t : take->tracks)
        if (const auto st = stat_following(e.path / t.file))
          bytes += static_cast<std::uint64_t>(st->st_size);
      out.push_back(proto::TakeInfo::of_take(std::move(listed), *take, bytes));
      continue;
    }
    // `listed` is not moved here, since the recursion below needs it as its prefix.
    out.push_back(proto::TakeInfo::of_folder(listed));
    if (depth < kLastWalkDepth) walk(e.path, listed, depth + 1, out);
  }
}

}  // namespace engine::record
