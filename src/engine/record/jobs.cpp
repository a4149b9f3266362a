/*
 * Changes takes and folders on disk and reports how each change went. The job functions each hand
 * one step function to finish, which runs it on the calling thread, turns a returned text or an
 * exception into a warning, and then walks the recordings folder for a new listing. The steps
 * return nullopt on success and otherwise the text that ends up in the warning. No state is kept
 * between calls, so a step judges everything from its arguments and from what the disk holds at
 * that moment.
 */
#include "src/engine/record/jobs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/recover.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/take_path.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

// Finder's metadata file on macOS; left in place, it would keep an otherwise empty folder from
// being removed.
constexpr const char* kDsStore = ".DS_Store";

// Any stat failure gives nullopt, not just a missing path. Symbolic links are followed, so a link
// is judged by its target.
std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string os_text(int err) { return io::os_error_text(err); }

// Without a sink the step still runs, but nothing is reported and the folder is not walked.
template <class Step>
void finish(const JobEnv& env, std::string_view what, const std::string& name, Step&& step) {
  std::optional<std::string> failure;
  try {
    failure = step();
  } catch (const std::exception& e) {
    failure = fmt::format("the recorder hit a bug: {}", e.what());
  } catch (...) {
    failure = "the recorder hit a bug: unknown exception";
  }
  if (!env.sink) return;
  if (failure) env.sink(report::Warning{fmt::format("{} {}: {}", name, what, *failure)});
  std::vector<proto::TakeInfo> list;
  // Walked after the step, so the listing also shows what a step that failed halfway left behind.
  walk(env.recordings, "", 0, list);
  env.sink(report::TakesListed{std::move(list)});
}

}  // namespace

// Ports change in memory first and reach the disk in one sidecar write, so a bad index anywhere in
// the map leaves the stored take as it was.
std::optional<std::string> remap_tracks(FileIo& io, const fs::path& recordings,
                                        const std::string& key, const proto::TrackMap& map,
                                        bool recording) {
  if (recording) return "it is still recording";
  const auto path = proto::take_path(key);
  if (!path) return path.error();
  const fs::path folder = recordings / *path;
  auto take = read_take(folder);
  if (!take) return "no take there";
  for (const auto& [index, port] : map) {
    // Indexes count from 0: a take of 3 tracks accepts 0 to 2 and refuses 3.
    if (index >= take->tracks.size()) return "the take has no such track";
    take->tracks[index].plays_to = port;
  }
  const auto text = sidecar_text(*take);
  if (!text) return text.error();
  if (auto w = io.write_atomic(folder / proto::kTakeSidecarFile, *text); !w)
    return os_text(w.error());
  return std::nullopt;
}

std::optional<std::string> new_take_folder(FileIo& io, const fs::path& recordings,
                                           const std::string& path) {
  const auto valid = proto::take_path(path);
  if (!valid) return valid.error();
  if (auto r = io.make_dirs(recordings / *valid); !r) return os_text(r.error());
  return std::nullopt;
}

std::optional<std::string> rename_take(FileIo& io, const fs::path& recordings,
                                       const std::string& from, const std::string& to) {
  const auto a = proto::take_path(from);
  if (!a) return a.error();
  const auto b = proto::take_path(to);
  if (!b) return b.error();
  const fs::path src = recordings / *a;
  const fs::path dst = recordings / *b;
  const auto s = stat_of(src);
  const auto d = stat_of(dst);
  // A target that exists is refused unless it is the source itself (a change of letter case
  // on a file system that ignores case); on one that does not, "A" → "a" must not replace
  // another take's "a".
  const bool same = s && d && s->st_dev == d->st_dev && s->st_ino == d->st_ino;
  // Both tests are needed: a link to the source under another name has the same inode but a
  // different lowercased path, and is refused.
  if (d && !(same && proto::text::lower(*a) == proto::text::lower(*b)))
    return fmt::format("{} already exists", *b);
  if (auto r = io.make_dirs(dst.parent_path()); !r) return os_text(r.error());
  // For the same folder the target already exists, so the no-replace call would refuse it.
  // Elsewhere that call covers a target that appears after the stat above, which then comes back
  // as EEXIST.
  const auto moved = same ? io.rename(src, dst) : io.rename_noreplace(src, dst);
  if (!moved) {
    if (moved.error() == EEXIST) return fmt::format("{} already exists", *b);
    return os_text(moved.error());
  }
  return std::nullopt;
}

std::optional<std::string> delete_take(FileIo& io, const fs::path& recordings,
                                       const std::string& path) {
  const fs::path folder = recordings / path;
  const auto st = stat_of(folder);
  // A directory without a sidecar is a plain folder: leftovers go, and anything else inside makes
  // the final remove fail, which is reported.
  if (st && S_ISDIR(st->st_mode) && !stat_of(folder / proto::kTakeSidecarFile)) {
    remove_leftovers(io, folder);
    (void)io.remove(folder / kDsStore);
    if (auto r = io.remove(folder); !r) return os_text(r.error());
    return std::nullopt;
  }
  const auto take = read_take(folder);
  if (!take) return "no take there";
  // Tracks go before the sidecar, so after a failure here the folder still reads as a take and the
  // delete can be repeated; ENOENT is accepted so the repeat gets past files already gone.
  for (const proto::TrackInfo& t : take->tracks) {
    if (auto r = io.remove(folder / t.file); !r && r.error() != ENOENT) return os_text(r.error());
  }
  if (auto r = io.remove(folder / proto::kTakeSidecarFile); !r) return os_text(r.error());
  (void)io.remove(folder / kPeaksFile);
  remove_leftovers(io, folder);
  (void)io.remove(folder / kDsStore);
  // Files that do not belong to the take stay, and so does their folder. POSIX allows either errno
  // for a directory that is not empty, and both count as success.
  if (auto r = io.remove(folder); !r && r.error() != ENOTEMPTY && r.error() != EEXIST)
    return os_text(r.error());
  log().info("take deleted take={}", path);
  return std::nullopt;
}

void remap_job(const JobEnv& env, const std::string& key, const proto::TrackMap& map,
               bool recording) {
  // Capturing by reference works because finish calls the step before it returns.
  finish(env, "not remapped", key,
         [&] { return remap_tracks(env.io, env.recordings, key, map, recording); });
}

void new_folder_job(const JobEnv& env, const std::string& path) {
  finish(env, "not made", path, [&] { return new_take_folder(env.io, env.recordings, path); });
}

void rename_job(const JobEnv& env, const std::string& from, const std::string& to) {
  finish(env, "not renamed", from, [&] { return rename_take(env.io, env.recordings, from, to); });
}

void delete_job(const JobEnv& env, const std::string& path) {
  finish(env, "not deleted", path, [&]() -> std::optional<std::string> {
    // The check sits here because delete_take joins its path to the recordings folder as given.
    const auto valid = proto::take_path(path);
    if (!valid) return valid.error();
    return delete_take(env.io, env.recordings, *valid);
  });
}

}  // namespace engine::record
