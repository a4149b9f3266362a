/*
 * Reads file times through std::filesystem with error codes, so a failure becomes 0 instead of an
 * exception.
 */
#include "api/src/client/mtime.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace api::client {

std::uint64_t mtime_of(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  // The file clock may count from another epoch than 1970, so convert before taking seconds.
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch());
  // Times before 1970 would wrap when made unsigned; they become 0.
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

std::uint64_t exe_mtime_now() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return 0;
  // A replaced executable's link names the old file; the path is where the new one lies.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return mtime_of(exe);
}

std::uint64_t exe_mtime() {
  // Initialised once, on the first call, even with several threads.
  static const std::uint64_t held = exe_mtime_now();
  return held;
}

}  // namespace api::client
