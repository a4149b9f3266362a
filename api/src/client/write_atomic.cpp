/*
 * Writes new contents to a sibling file with its own name, forces them to storage, and only then
 * lets a rename put them under the target's name. The first error is kept in one variable, which
 * skips the steps that would build on it and leads to a single exit that removes the sibling. A
 * process-wide counter keeps the names of concurrent calls apart, and the pid does so between
 * processes.
 */
#include "api/src/client/write_atomic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace api::client {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> write_atomic_seq{0};

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

int fsync_retrying(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

// Shortens the view by what the kernel took, so a partial write continues with the rest: 10 bytes
// with 4 accepted leave 6. An empty view succeeds without a write call.
std::error_code write_all(int fd, std::string_view bytes) {
  constexpr std::size_t kMaxPiece = 2147483647;
  while (!bytes.empty()) {
    const std::size_t piece = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A zero return sets no errno, and trying again could loop forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target, long pid, std::uint64_t seq) {
  fs::path tmp = target;
  tmp += "." + std::to_string(pid) + "." + std::to_string(seq) + ".tmp";
  return tmp;
}

tl::expected<void, std::error_code> write_atomic(const fs::path& target, std::string_view bytes) {
  // Relaxed order is enough, as callers need distinct numbers and publish no other data through
  // the counter.
  const std::uint64_t seq = write_atomic_seq.fetch_add(1, std::memory_order_relaxed);
  const fs::path tmp = atomic_temp_path(target, static_cast<long>(::getpid()), seq);

  // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return tl::unexpected(last_error());

  std::error_code err = write_all(fd, bytes);
  // Must come before the rename, or a crash could leave the target's name on contents that never
  // reached storage.
  if (!err && fsync_retrying(fd) != 0) err = last_error();
  // A failing close can report a lost write-back (network file systems): keep the old file.
  if (::close(fd) != 0 && !err && errno != EINTR) err = last_error();
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = last_error();
  if (err) {
    ::unlink(tmp.c_str());
    // The error was captured before unlink, which may overwrite errno.
    return tl::unexpected(err);
  }

  fs::path folder = target.parent_path();
  // A bare name such as "settings" has an empty parent path, and open needs "." for the current
  // folder.
  if (folder.empty()) folder = ".";
  if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync_retrying(dfd);
    ::close(dfd);
  }
  return {};
}

tl::expected<bool, std::error_code> adopt_old_name(const fs::path& target, const fs::path& old) {
  std::error_code ec;
  if (!fs::is_regular_file(old, ec)) return false;
  // No replacing: a file under the new name is newer than the old one and stands.
  if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST || errno == ENOENT) return false;
  return tl::unexpected(last_error());
}

}  // namespace api::client
