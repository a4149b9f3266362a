#pragma once
// Every disk call of the recorder goes through a FileIo, so the track files, the sync pass and
// the take folders can be driven into disk-full, failing syncs and slow writes in tests.
// Errors are errno values; engine::io::os_error_text turns them into the text users see.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace engine::record {

template <class T>
using IoResult = tl::expected<T, int>;  // the value, or an errno

class FileIo {
 public:
  virtual ~FileIo() = default;

  // Opens for writing, created when missing and truncated, permission bits 0o666.
  virtual IoResult<int> create(const std::filesystem::path& path) = 0;
  virtual IoResult<int> open_read(const std::filesystem::path& path) = 0;
  // Opens an existing file for reading and writing, neither created nor truncated.
  virtual IoResult<int> open_rw(const std::filesystem::path& path) = 0;
  virtual void close(int fd) = 0;

  // One call each: a short count is no error, EINTR comes back as an error for the caller
  // to retry.
  virtual IoResult<std::size_t> write(int fd, const void* data, std::size_t len) = 0;
  virtual IoResult<std::size_t> pwrite(int fd, const void* data, std::size_t len,
                                       std::uint64_t offset) = 0;
  virtual IoResult<std::size_t> pread(int fd, void* data, std::size_t len,
                                      std::uint64_t offset) = 0;

  virtual IoResult<void> truncate(int fd, std::uint64_t len) = 0;
  // Allocates the blocks of a range without changing the file's size (the room a take keeps
  // ahead of its data); a file system that cannot is EOPNOTSUPP. Truncating the file to its
  // size or less gives the blocks past the new end back.
  virtual IoResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t len) = 0;
  virtual IoResult<void> seek(int fd, std::uint64_t offset) = 0;
  virtual IoResult<std::uint64_t> size(int fd) = 0;

  // The ordinary flush (fdatasync) and the full flush to the medium (fsync).
  virtual IoResult<void> sync(int fd) = 0;
  virtual IoResult<void> full_sync(int fd) = 0;
  // Drops the cached pages of a range already made durable, so a long take does not fill the
  // page cache (track files are written once and never read back while recording).
  virtual void drop_cache(int fd, std::uint64_t offset, std::uint64_t len) = 0;

  // Free bytes for unprivileged users on the volume holding `path`.
  virtual IoResult<std::uint64_t> free_space(const std::filesystem::path& path) = 0;

  // One folder, 0o777 before the mask; an existing one is EEXIST.
  virtual IoResult<void> make_dir(const std::filesystem::path& path) = 0;
  // The folder with any missing parents; an existing folder is fine.
  virtual IoResult<void> make_dirs(const std::filesystem::path& path) = 0;
  virtual IoResult<void> remove(const std::filesystem::path& path) = 0;
  virtual IoResult<void> rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) = 0;
  // A rename that never replaces: an existing target is EEXIST.
  virtual IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) = 0;
  virtual IoResult<void> write_atomic(const std::filesystem::path& path,
                                      std::string_view bytes) = 0;
};

// The real calls.
class PosixFileIo : public FileIo {
 public:
  IoResult<int> create(const std::filesystem::path& path) override;
  IoResult<int> open_read(const std::filesystem::path& path) override;
  IoResult<int> open_rw(const std::filesystem::path& path) override;
  void close(int fd) override;
  IoResult<std::size_t> write(int fd, const void* data, std::size_t len) override;
  IoResult<std::size_t> pwrite(int fd, const void* data, std::size_t len,
                               std::uint64_t offset) override;
  IoResult<std::size_t> pread(int fd, void* data, std::size_t len, std::uint64_t offset) override;
  IoResult<void> truncate(int fd, std::uint64_t len) override;
  IoResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t len) override;
  IoResult<void> seek(int fd, std::uint64_t offset) override;
  IoResult<std::uint64_t> size(int fd) override;
  IoResult<void> sync(int fd) override;
  IoResult<void> full_sync(int fd) override;
  void drop_cache(int fd, std::uint64_t offset, std::uint64_t len) override;
  IoResult<std::uint64_t> free_space(const std::filesystem::path& path) override;
  IoResult<void> make_dir(const std::filesystem::path& path) override;
  IoResult<void> make_dirs(const std::filesystem::path& path) override;
  IoResult<void> remove(const std::filesystem::path& path) override;
  IoResult<void> rename(const std::filesystem::path& from,
                        const std::filesystem::path& to) override;
  IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override;
  IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) override;
};

// The process-wide real file layer.
FileIo& posix_file_io();

// Real calls with faults on demand, for tests (CI runs as root, so permissions make nothing
// fail): a disk that fills after so many bytes, a sync that fails, a gate or a delay before
// every write, scripted free space, a create that fails. Every call is logged.
class FaultFileIo : public PosixFileIo {
 public:
  enum class Op : unsigned char {
    Create,
    Write,
    Pwrite,
    Truncate,
    Seek,
    Sync,
    FullSync,
    DropCache,
    FreeSpace,
    WriteAtomic,
    Reserve
  };
  struct Call {
    Op op;
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
  };

  // Writes (plain and positioned) take `bytes` more bytes in all, the last one short; every
  // write after that fails with `err`. A positioned write into the file's last block or before
  // it, and any write into blocks it reserved, takes no room (those blocks are the file's
  // already). A reservation takes its new blocks all or fails; cutting a file gives its blocks
  // back.
  void fill_after(std::uint64_t bytes, int err = ENOSPC);
  // The disk has room again.
  void unfill();
  // The nth flush from now (1 = the next), ordinary or full, fails with `err`.
  void fail_sync(std::uint64_t nth, int err = EIO);
  // The nth create from now fails with `err`.
  void fail_create(std::uint64_t nth, int err = ENOSPC);
  // Called before every write; a test blocks in it to hold the writer.
  void gate(std::function<void()> before_write);
  // Called before every removal; a test blocks in it to hold a delete.
  void gate_remove(std::function<void()> before_remove);
  // Slept before every write (slow-disk benchmarks; never for timing in tests).
  void delay(std::chrono::nanoseconds per_write);
  // Successive free-space answers; nothing means the measure fails. The last one repeats.
  void script_free_space(std::vector<std::optional<std::uint64_t>> answers);
  // Every byte written from now on takes `per_byte` bytes off the scripted free space (down
  // to 0): a disk that fills much faster than the take, so whole-engine tests can reach the
  // nearly-full stop without writing gigabytes.
  void fall_free_space(std::uint64_t per_byte);

  std::vector<Call> calls() const;
  void clear_calls();

  IoResult<int> create(const std::filesystem::path& path) override;
  void close(int fd) override;
  IoResult<std::size_t> write(int fd, const void* data, std::size_t len) override;
  IoResult<std::size_t> pwrite(int fd, const void* data, std::size_t len,
                               std::uint64_t offset) override;
  IoResult<void> truncate(int fd, std::uint64_t len) override;
  IoResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t len) override;
  IoResult<void> seek(int fd, std::uint64_t offset) override;
  IoResult<void> sync(int fd) override;
  IoResult<void> full_sync(int fd) override;
  void drop_cache(int fd, std::uint64_t offset, std::uint64_t len) override;
  IoResult<std::uint64_t> free_space(const std::filesystem::path& path) override;
  IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) override;
  IoResult<void> remove(const std::filesystem::path& path) override;

 private:
  // How much of a write of len bytes the disk takes, or the error; under the lock.
  IoResult<std::size_t> admit(std::size_t len);
  // The end of the blocks a file has: its size, or what it reserved past it.
  std::uint64_t owned_end(int fd);
  // Counts what a write put on the disk.
  IoResult<std::size_t> wrote(IoResult<std::size_t> n);
  IoResult<void> flush_fault();
  void before_write();
  void log(Call c);

  static constexpr std::uint64_t kBlock = 4096;

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<std::uint64_t> room_;
  int fill_err_ = ENOSPC;
  std::uint64_t sync_countdown_ = 0;
  int sync_err_ = EIO;
  std::uint64_t create_countdown_ = 0;
  int create_err_ = ENOSPC;
  std::function<void()> gate_;
  std::function<void()> remove_gate_;
  std::chrono::nanoseconds delay_{0};
  std::deque<std::optional<std::uint64_t>> free_;
  std::uint64_t fall_per_byte_ = 0;
  std::uint64_t written_ = 0;  // bytes written since fall_free_space
  std::map<int, std::uint64_t> reserved_;  // per file: the end of its reservation
};

}  // namespace engine::record
