/*
 * Carries out the recorder's file operations on the real disk and, in `FaultFileIo`, on one that
 * can be made slow, full or failing. Errors travel as errno values. The faulty layer's overrides
 * may log, wait or refuse, and otherwise pass the call to `PosixFileIo`, so real files are still
 * written. `mu_` guards the fault settings and counters; it is released before gates run and
 * before the real call. A simulated full disk charges `room_` for new space, with `reserved_`
 * remembering what each descriptor has already paid for.
 */
#include "src/engine/record/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "api/src/client/write_atomic.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

tl::unexpected<int> last() {
  // Must run straight after the failed call, before anything else can change errno.
  return tl::unexpected(errno);
}

IoResult<void> done(int r) {
  if (r != 0) return last();
  return {};
}

}  // namespace

IoResult<int> PosixFileIo::create(const fs::path& path) {
  // An existing file is emptied, and the descriptor is not passed on to programs the process
  // executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last();
  return fd;
}

IoResult<int> PosixFileIo::open_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last();
  return fd;
}

IoResult<int> PosixFileIo::open_rw(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return last();
  return fd;
}

void PosixFileIo::close(int fd) {
  // A negative descriptor is ignored, so a caller may close one that was never opened.
  if (fd >= 0) ::close(fd);
}

IoResult<std::size_t> PosixFileIo::write(int fd, const void* data, std::size_t len) {
  // May take fewer bytes than asked; the count tells the caller where to go on. An interrupted
  // call comes back as the error EINTR and is not retried here.
  const ssize_t n = ::write(fd, data, len);
  if (n < 0) return last();
  return static_cast<std::size_t>(n);
}

IoResult<std::size_t> PosixFileIo::pwrite(int fd, const void* data, std::size_t len,
                                          std::uint64_t offset) {
  const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
  if (n < 0) return last();
  return static_cast<std::size_t>(n);
}

IoResult<std::size_t> PosixFileIo::pread(int fd, void* data, std::size_t len,
                                         std::uint64_t offset) {
  // A count of 0 for a non-zero `len` means the end of the file.
  const ssize_t n = ::pread(fd, data, len, static_cast<off_t>(offset));
  if (n < 0) return last();
  return static_cast<std::size_t>(n);
}

IoResult<void> PosixFileIo::truncate(int fd, std::uint64_t len) {
  return done(::ftruncate(fd, static_cast<off_t>(len)));
}

IoResult<void> PosixFileIo::reserve(int fd, std::uint64_t offset, std::uint64_t len) {
  // Blocks are set aside but the file's size stays as it was, so `size` does not show a
  // reservation.
  return done(::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                          static_cast<off_t>(len)));
}

IoResult<void> PosixFileIo::seek(int fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return last();
  return {};
}

IoResult<std::uint64_t> PosixFileIo::size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last();
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> PosixFileIo::sync(int fd) {
  // Flushes the data and what is needed to read it back, such as a new size; `full_sync` flushes
  // the other metadata too.
  return done(::fdatasync(fd));
}

IoResult<void> PosixFileIo::full_sync(int fd) {
  return done(::fsync(fd));
}

void PosixFileIo::drop_cache(int fd, std::uint64_t offset, std::uint64_t len) {
  // Only a hint: its result changes nothing.
  (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(len),
                        POSIX_FADV_DONTNEED);
}

IoResult<std::uint64_t> PosixFileIo::free_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return last();
  // f_bavail leaves out blocks kept for privileged users, and it counts in units of f_frsize.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

IoResult<void> PosixFileIo::make_dir(const fs::path& path) {
  // Fails with EEXIST when the path exists, unlike `make_dirs`, which accepts a directory that is
  // already there.
  return done(::mkdir(path.c_str(), 0777));
}

IoResult<void> PosixFileIo::make_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return tl::unexpected(ec.value());
  return {};
}

IoResult<void> PosixFileIo::remove(const fs::path& path) {
  return done(::remove(path.c_str()));
}

IoResult<void> PosixFileIo::rename(const fs::path& from, const fs::path& to) {
  return done(::rename(from.c_str(), to.c_str()));
}

IoResult<void> PosixFileIo::rename_noreplace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so a target that appears at the last moment gives
  // EEXIST and is not overwritten.
  return done(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

IoResult<void> PosixFileIo::write_atomic(const fs::path& path, std::string_view bytes) {
  if (auto r = api::client::write_atomic(path, bytes); !r) return tl::unexpected(r.error().value());
  return {};
}

FileIo& posix_file_io() {
  static PosixFileIo io;
  return io;
}

// --- FaultFileIo ---

void FaultFileIo::fill_after(std::uint64_t bytes, int err) {
  std::lock_guard lock(mu_);
  // Room counts from this call on; bytes written earlier do not use it up.
  room_ = bytes;
  fill_err_ = err;
}

void FaultFileIo::unfill() {
  std::lock_guard lock(mu_);
  room_.reset();
}

void FaultFileIo::fail_sync(std::uint64_t nth, int err) {
  std::lock_guard lock(mu_);
  // 1 fails the next flush and 0 turns the fault off. `sync` and `full_sync` share the count.
  sync_countdown_ = nth;
  sync_err_ = err;
}

void FaultFileIo::fail_create(std::uint64_t nth, int err) {
  std::lock_guard lock(mu_);
  create_countdown_ = nth;
  create_err_ = err;
}

void FaultFileIo::gate(std::function<void()> before_write) {
  std::lock_guard lock(mu_);
  gate_ = std::move(before_write);
}

void FaultFileIo::gate_remove(std::function<void()> before_remove) {
  std::lock_guard lock(mu_);
  remove_gate_ = std::move(before_remove);
}

IoResult<void> FaultFileIo::remove(const fs::path& path) {
  std::function<void()> g;
  {
    std::lock_guard lock(mu_);
    // Copied so that the gate runs without the lock: it may block for long, and other threads must
    // still be able to use this object.
    g = remove_gate_;
  }
  if (g) g();
  return PosixFileIo::remove(path);
}

void FaultFileIo::delay(std::chrono::nanoseconds per_write) {
  std::lock_guard lock(mu_);
  delay_ = per_write;
}

void FaultFileIo::script_free_space(std::vector<std::optional<std::uint64_t>> answers) {
  std::lock_guard lock(mu_);
  // Answers are used in order and the last one repeats. An empty value is a failed measure; an
  // empty list brings back the real disk's answers.
  free_.assign(answers.begin(), answers.end());
}

void FaultFileIo::fall_free_space(std::uint64_t per_byte) {
  std::lock_guard lock(mu_);
  fall_per_byte_ = per_byte;
  // The fall is measured from here, not from the first byte ever written.
  written_ = 0;
}

std::vector<FaultFileIo::Call> FaultFileIo::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FaultFileIo::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void FaultFileIo::log(Call c) {
  std::lock_guard lock(mu_);
  calls_.push_back(c);
}

void FaultFileIo::before_write() {
  std::function<void()> g;
  std::chrono::nanoseconds d{0};
  {
    std::lock_guard lock(mu_);
    g = gate_;
    d = delay_;
  }
  if (g) g();
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

IoResult<std::size_t> FaultFileIo::wrote(IoResult<std::size_t> n) {
  if (n) {
    std::lock_guard lock(mu_);
    // Adds what the disk really took, which may be less than was asked for.
    written_ += *n;
  }
  return n;
}

// Takes up to `len` bytes of room and returns how many were granted. With 10 left, a request for
// 16 gets 10, and the next one fails with `fill_err_`; without a limit all are granted.
IoResult<std::size_t> FaultFileIo::admit(std::size_t len) {
  std::lock_guard lock(mu_);
  if (!room_) return len;
  if (*room_ == 0 && len > 0) return tl::unexpected(fill_err_);
  const std::size_t take = *room_ < len ? static_cast<std::size_t>(*room_) : len;
  *room_ -= take;
  return take;
}

IoResult<void> FaultFileIo::flush_fault() {
  std::lock_guard lock(mu_);
  if (sync_countdown_ == 0) return {};
  // Fails once: the count is then 0, so later flushes go through.
  if (--sync_countdown_ == 0) return tl::unexpected(sync_err_);
  return {};
}

void FaultFileIo::close(int fd) {
  {
    // Forgotten before the real close, because the system may give the same number to the next
    // file opened, which must not inherit the reservation.
    std::lock_guard lock(mu_);
    reserved_.erase(fd);
  }
  PosixFileIo::close(fd);
}

IoResult<int> FaultFileIo::create(const fs::path& path) {
  log({Op::Create});
  {
    std::lock_guard lock(mu_);
    // Refused before the real call, so an existing file at the path is not emptied.
    if (create_countdown_ > 0 && --create_countdown_ == 0) return tl::unexpected(create_err_);
  }
  return PosixFileIo::create(path);
}

// The end of the space the file already has: its size rounded up to whole blocks, or its
// reservation if that reaches further. A size of kBlock + 1 gives 2 * kBlock, and an unreadable
// size counts as 0. It takes `mu_` itself, so callers ask before they lock.
std::uint64_t FaultFileIo::owned_end(int fd) {
  std::uint64_t end = 0;
  if (const auto size = PosixFileIo::size(fd)) end = (*size + kBlock - 1) / kBlock * kBlock;
  std::lock_guard lock(mu_);
  const auto r = reserved_.find(fd);
  return r == reserved_.end() ? end : std::max(end, r->second);
}

IoResult<std::size_t> FaultFileIo::write(int fd, const void* data, std::size_t len) {
  before_write();
  log({Op::Write, fd, 0, len});
  // Moves nothing; it only reads the position at which the write will land.
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  std::uint64_t owned = 0;  // an appending write takes room unless it was reserved
  {
    std::lock_guard lock(mu_);
    if (const auto r = reserved_.find(fd); r != reserved_.end()) owned = r->second;
  }
  // The part that falls inside the reservation needs no room. At position 90 with 100 reserved, a
  // write of 30 has 10 in place and asks `admit` for 20.
  const std::size_t in_place =
      pos >= 0 && static_cast<std::uint64_t>(pos) < owned
          ? static_cast<std::size_t>(std::min<std::uint64_t>(len, owned - static_cast<std::uint64_t>(pos)))
          : 0;
  if (in_place == len) return wrote(PosixFileIo::write(fd, data, len));
  const auto n = admit(len - in_place);
  if (!n) {
    // On a full disk the part in place is still written and returned as a short write; the error
    // comes when the caller tries the rest.
    if (in_place == 0) return n;
    return wrote(PosixFileIo::write(fd, data, in_place));
  }
  return wrote(PosixFileIo::write(fd, data, in_place + *n));
}

IoResult<std::size_t> FaultFileIo::pwrite(int fd, const void* data, std::size_t len,
                                          std::uint64_t offset) {
  before_write();
  log({Op::Pwrite, fd, offset, len});
  // Rewriting bytes in blocks the file already has needs no room, as on a real disk: a full
  // disk still lets headers and small files be rewritten in place.
  std::size_t in_place = 0;
  // Unlike `write`, this also counts the unused end of the file's last block as space it has.
  if (const std::uint64_t owned = owned_end(fd); offset < owned)
    in_place = static_cast<std::size_t>(std::min<std::uint64_t>(len, owned - offset));
  if (in_place == len) return wrote(PosixFileIo::pwrite(fd, data, len, offset));
  const auto n = admit(len - in_place);
  if (!n) {
    if (in_place == 0) return n;
    return wrote(PosixFileIo::pwrite(fd, data, in_place, offset));
  }
  return wrote(PosixFileIo::pwrite(fd, data, in_place + *n, offset));
}

IoResult<void> FaultFileIo::truncate(int fd, std::uint64_t len) {
  log({Op::Truncate, fd, 0, len});
  // Measured before the cut, since afterwards the old size is gone.
  const std::uint64_t owned = owned_end(fd);
  auto r = PosixFileIo::truncate(fd, len);
  if (r) {
    std::lock_guard lock(mu_);
    // Keeps a later write past the new end from counting as already paid for.
    if (auto it = reserved_.find(fd); it != reserved_.end() && it->second > len)
      it->second = len;
    // Only whole blocks are given back: a file owning 3 blocks and cut to kBlock + 1 bytes keeps 2
    // and returns 1 to the room.
    const std::uint64_t kept = (len + kBlock - 1) / kBlock * kBlock;
    if (room_ && owned > kept) *room_ += owned - kept;
  }
  return r;
}

IoResult<void> FaultFileIo::reserve(int fd, std::uint64_t offset, std::uint64_t len) {
  log({Op::Reserve, fd, offset, len});
  const std::uint64_t owned = owned_end(fd);
  const std::uint64_t end = offset + len;
  {
    std::lock_guard lock(mu_);
    // Charges only what lies beyond the space already owned, and refuses the whole request if that
    // does not fit, where `admit` would grant a part.
    if (room_ && end > owned) {
      if (*room_ < end - owned) return tl::unexpected(fill_err_);
      *room_ -= end - owned;
    }
  }
  auto r = PosixFileIo::reserve(fd, offset, len);
  if (r) {
    std::lock_guard lock(mu_);
    std::uint64_t& at = reserved_[fd];
    // A new entry starts at 0, and a smaller reservation later does not shorten an earlier one.
    at = std::max(at, end);
  }
  return r;
}

IoResult<void> FaultFileIo::seek(int fd, std::uint64_t offset) {
  log({Op::Seek, fd, offset, 0});
  return PosixFileIo::seek(fd, offset);
}

IoResult<void> FaultFileIo::sync(int fd) {
  log({Op::Sync, fd});
  // An injected failure skips the real flush.
  if (auto f = flush_fault(); !f) return f;
  return PosixFileIo::sync(fd);
}

IoResult<void> FaultFileIo::full_sync(int fd) {
  log({Op::FullSync, fd});
  if (auto f = flush_fault(); !f) return f;
  return PosixFileIo::full_sync(fd);
}

void FaultFileIo::drop_cache(int fd, std::uint64_t offset, std::uint64_t len) {
  log({Op::DropCache, fd, offset, len});
  PosixFileIo::drop_cache(fd, offset, len);
}

IoResult<std::uint64_t> FaultFileIo::free_space(const fs::path& path) {
  log({Op::FreeSpace});
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      const std::optional<std::uint64_t> a = free_.front();
      // The last answer stays in the queue to be repeated.
      if (free_.size() > 1) free_.pop_front();
      if (!a) return tl::unexpected(EIO);
      std::uint64_t fallen = 0;
      // A product too large for 64 bits counts as a fall of the whole answer. Otherwise an answer
      // of 1000 with 300 bytes written at 2 each gives 400, and it stops at 0.
      if (__builtin_mul_overflow(written_, fall_per_byte_, &fallen)) fallen = *a;
      return *a - std::min(*a, fallen);
    }
  }
  return PosixFileIo::free_space(path);
}

IoResult<void> FaultFileIo::write_atomic(const fs::path& path, std::string_view bytes) {
  before_write();
  log({Op::WriteAtomic, -1, 0, bytes.size()});
  {
    std::lock_guard lock(mu_);
    if (room_) {
      // All or nothing, as the real call replaces the file whole: too little room fails before the
      // disk is touched.
      if (*room_ < bytes.size()) return tl::unexpected(fill_err_);
      *room_ -= bytes.size();
    }
  }
  auto r = PosixFileIo::write_atomic(path, bytes);
  if (r) {
    std::lock_guard lock(mu_);
    // Counted here because the real call returns no byte count to hand to `wrote`.
    written_ += bytes.size();
  }
  return r;
}

}  // namespace engine::record
