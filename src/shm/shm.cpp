/*
 * Maps named shared-memory objects and decides who removes their names. A mapping is made by one
 * open call, which either returns a complete handle or undoes what it created; the handle then
 * carries the name only if it created the object, and that alone makes its release unlink it. The
 * sweep handles names whose creator ended without releasing, by reading the pid out of each file
 * name.
 */
#include "src/shm/shm.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace shm {

namespace {
std::string err_text(int e) {
  return std::strerror(e);
}
}  // namespace

Result<Mapping> Mapping::open(std::string_view name, std::size_t size, bool create) {
  // c_str() ends at the first NUL, so such a name would silently reach a different, shorter-named
  // object.
  if (const auto nul = name.find('\0'); nul != std::string_view::npos)
    return tl::unexpected("name holds a NUL byte at " + std::to_string(nul));
  const std::string n(name);
  const int flags = create ? O_RDWR | O_CREAT | O_EXCL : O_RDWR;
  const int fd = ::shm_open(n.c_str(), flags, 0600);
  if (fd < 0) return tl::unexpected("shm_open " + n + ": " + err_text(errno));
  if (create) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      // errno is saved before the cleanup calls, which may overwrite it.
      const int e = errno;
      ::close(fd);
      ::shm_unlink(n.c_str());
      return tl::unexpected("ftruncate " + n + ": " + err_text(e));
    }
  } else {
    struct stat st {};
    // A larger object passes, and only its first `size` bytes are mapped.
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size) {
      ::close(fd);
      return tl::unexpected(n + " has another layout");
    }
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed; errno is kept for the failure branch.
  const int e = errno;
  ::close(fd);
  if (base == MAP_FAILED) {
    // No handle exists yet to unlink the name, so it is done here.
    if (create) ::shm_unlink(n.c_str());
    return tl::unexpected("mmap " + n + ": " + err_text(e));
  }
  return Mapping(base, size, create ? std::optional<std::string>(n) : std::nullopt);
}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    release();
    base_ = std::exchange(o.base_, nullptr);
    size_ = o.size_;
    name_ = std::move(o.name_);
    // A moved-from optional still holds a value; without the reset the source would unlink a name
    // too.
    o.name_.reset();
  }
  return *this;
}

Mapping::~Mapping() {
  release();
}

// Clears both members, so a second call does nothing.
void Mapping::release() {
  if (base_) ::munmap(base_, size_);
  base_ = nullptr;
  if (name_) ::shm_unlink(name_->c_str());
  name_.reset();
}

std::optional<long> pid_of_name(std::string_view f) {
  if (!f.starts_with("cv-")) return std::nullopt;
  f.remove_prefix(3);
  long pid = 0;
  const auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), pid);
  // Digits must be followed by a dash: "cv-123-p4" gives 123, while "cv-12" ends too soon and
  // "cv-1x-2" stops at the x.
  if (ec != std::errc() || p == f.data() || p == f.data() + f.size() || *p != '-' || pid <= 0)
    return std::nullopt;
  return pid;
}

std::vector<std::string> sweep_stale(const std::string& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list through `ec`.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto file = e.path().filename().string();
    const auto pid = pid_of_name(file);
    if (!pid) continue;
    // EPERM means the pid lives under another user: not ours to judge.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    const std::string name = "/" + file;
    if (dir == "/dev/shm" ? ::shm_unlink(name.c_str()) == 0 : std::filesystem::remove(e.path(), ec))
      removed.push_back(name);
  }
  return removed;
}

}  // namespace shm
