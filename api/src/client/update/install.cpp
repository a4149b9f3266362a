/*
 * Replaces a running program's install folder with the contents of a tar image and can then start
 * the new program. install writes the image to disk and hands it to swap_in, which finds the
 * install folder, unpacks into a sibling folder, checks the result and exchanges the two by
 * renaming. Every refusal before the first rename leaves the installed folder untouched. The
 * Restart that comes back holds the folder's path, from which launch and run start the new build.
 */
#include "api/src/client/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/process/process.hpp"

namespace api::client::update {

namespace fs = std::filesystem;

namespace {

std::string system_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The library may have no message for a failure, so a null text is replaced by a fixed one.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return std::string("update image: ") + (text ? text : "unreadable archive");
}

// An entry's name as a path below the unpacking folder: relative, without "..", with "."
// parts dropped. Empty for the archive's top folder itself; nothing when unsafe.
std::optional<fs::path> inside(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path rel;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    // Any ".." refuses the name, even one that would stay inside, so no depth has to be counted.
    // "./lib//helper" becomes "lib/helper", "./" becomes the empty path, and "a/../b" is refused.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") rel /= std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return rel;
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::make_unexpected(system_error(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; it is reported as an I/O error so that the loop
      // cannot spin.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return tl::make_unexpected(system_error(err));
    }
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return tl::make_unexpected(system_error(errno));
  return {};
}

Result<Restart> swap_in(const fs::path& image, const InstallOptions& options) {
  fs::path exe = options.executable;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::make_unexpected(ec.message());
  }
  auto dir = install_dir_of(exe);
  if (!dir) return tl::make_unexpected(dir.error());

  // Both names are siblings of the install folder, such as /opt/app.new and /opt/app.old for
  // /opt/app, because rename cannot move a folder to another file system.
  const fs::path staging = dir->string() + ".new";
  const fs::path backup = dir->string() + ".old";
  std::error_code ignored;
  // Leftovers of an earlier attempt must go first: mkdir fails on an existing name, and rename
  // fails on a target folder that is not empty. Errors are ignored here because those later calls
  // report them.
  fs::remove_all(staging, ignored);
  fs::remove_all(backup, ignored);

  // Private while it fills: nobody else may slip files into what is about to run.
  if (::mkdir(staging.c_str(), 0700) != 0) return tl::make_unexpected(system_error(errno));
  if (auto unpacked = extract_tar(image, staging); !unpacked)
    return tl::make_unexpected(unpacked.error());
  // Without the marker the next update would refuse this folder, and without the program there
  // would be nothing to start. Both cases share one message.
  if (!fs::is_regular_file(staging / kInstallMarker, ignored) ||
      !fs::is_regular_file(staging / kProgram, ignored))
    return tl::make_unexpected(std::string("no .corvalune-install found in the update image"));
  // The swapped-in folder keeps the access the old one had.
  struct stat st {};
  if (::stat(dir->c_str(), &st) == 0) ::chmod(staging.c_str(), st.st_mode & 0777);

  const auto rename = options.rename ? options.rename : [](const char* from, const char* to) {
    return ::rename(from, to);
  };
  // The old folder has to move away first, since a folder that still has contents cannot be
  // renamed over.
  if (rename(dir->c_str(), backup.c_str()) != 0)
    return tl::make_unexpected("swap out old bundle: " + system_error(errno));
  if (rename(staging.c_str(), dir->c_str()) != 0) {
    // Saved before the backup is moved back, because that rename may overwrite errno.
    const int err = errno;
    (void)rename(backup.c_str(), dir->c_str());
    return tl::make_unexpected("swap in new bundle: " + system_error(err));
  }
  fs::remove_all(backup, ignored);
  return Restart{*dir};
}

}  // namespace

Result<fs::path> install_dir_of(const fs::path& executable) {
  std::error_code ec;
  // Links in the folder part are resolved, so the renames act on the real folder and not on a link
  // to it. The root is refused because it has no parent to hold the sibling folders.
  const fs::path dir = fs::canonical(executable.parent_path(), ec);
  if (ec || dir == dir.root_path() || !fs::is_regular_file(dir / kInstallMarker, ec))
    return tl::make_unexpected(std::string("running program is not inside an install folder"));
  return dir;
}

Result<void> extract_tar(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                              archive_write_free);
  if (!in || !out) return tl::make_unexpected(system_error(ENOMEM));
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  // No owners and no set-id bits are taken from the archive; nothing is written through a
  // link the archive made.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return tl::make_unexpected(archive_text(in.get()));

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's failure codes are negative and grow worse downwards: a warning is let through,
    // while a failed or fatal result ends the unpacking.
    if (r < ARCHIVE_WARN) return tl::make_unexpected(archive_text(in.get()));
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const auto rel = inside(name);
    const auto type = archive_entry_filetype(entry);
    const char* link = archive_entry_hardlink(entry);
    if (!rel || (!link && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
      return tl::make_unexpected("update image: unsafe entry " + name);
    if (rel->empty()) continue;  // the archive's own top folder: `into` stands for it
    if (link) {
      // A hard link names its target from the top of the archive, so the target is checked like an
      // entry name and placed below `into`. Left as it is, it would be looked up from the working
      // directory.
      const auto target = inside(link);
      if (!target || target->empty())
        return tl::make_unexpected("update image: unsafe entry " + name);
      archive_entry_set_hardlink(entry, (into / *target).c_str());
    }
    archive_entry_set_pathname(entry, (into / *rel).c_str());
    // Keeps the plain access bits only: 04755 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return tl::make_unexpected(archive_text(out.get()));
    if (archive_entry_size(entry) > 0) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rd = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (rd == ARCHIVE_EOF) break;
        if (rd < ARCHIVE_WARN) return tl::make_unexpected(archive_text(in.get()));
        // The offset is passed on because blocks of a sparse file may leave gaps between them.
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return tl::make_unexpected(archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return tl::make_unexpected(archive_text(out.get()));
  }
  // Closing carries out work put off until all entries exist, such as setting folder times, so it
  // can still fail and is checked before success is reported.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return tl::make_unexpected(archive_text(out.get()));
  return {};
}

Result<Restart> install(const fs::path& image, std::string_view bytes,
                        const InstallOptions& options) {
  Result<Restart> result = tl::make_unexpected(std::string());
  if (auto written = write_file(image, bytes); written)
    result = swap_in(image, options);
  else
    result = tl::make_unexpected(written.error());
  std::error_code ignored;
  // Reached after success and failure alike, so the image does not outlive the call.
  fs::remove(image, ignored);
  ::rmdir(image.parent_path().c_str());  // only when empty
  return result;
}

Result<pid_t> Restart::launch() const {
  // The shell waits a moment so that the new program starts after this one has ended.
  return platform::process::spawn_detached(
      {"/bin/sh", "-c", "sleep 1; exec \"$0\"", program().string()});
}

std::string Restart::run() const {
  auto pid = launch();
  if (!pid) return pid.error();
  // _Exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  // No static destructors: other threads of the program may still be running.
  std::_Exit(0);
}

}  // namespace api::client::update
