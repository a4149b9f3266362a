#pragma once
// For tests: a mount namespace of the process's own, and tmpfs mounts inside it. Apart from
// ns_testing.hpp because <sys/mount.h> defines macros (BLOCK_SIZE) that other headers use as
// names.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <utility>

namespace platform::ns::testing {

// Once per process: the calling thread in a mount namespace of its own with every mount
// private, so nothing mounted afterwards is seen outside it.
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

}  // namespace platform::ns::testing
