#pragma once
// Process tests that need a file system of their own (a small tmpfs that fills): once per test
// process, a mount namespace of the calling thread with every mount private, so nothing
// mounted here is seen outside it; the processes it starts inherit it.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace engine::test {

// False when the namespace cannot be made (the test then skips: it needs root).
inline bool private_mounts() {
  static const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// A tmpfs over `at` for as long as this lives (`options` as mount(8) takes them, "size=48m").
class Tmpfs {
 public:
  Tmpfs(std::filesystem::path at, const std::string& options) : at_(std::move(at)) {
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace engine::test
