#include "src/engine/session/sweep.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "src/engine/session/log.hpp"

namespace engine::session {

namespace fs = std::filesystem;

namespace {

// The digits right before `end` in s (end exclusive), as a number, moving end to the
// character before them; none without digits.
std::optional<unsigned long long> digits_before(std::string_view s, std::size_t& end) {
  std::size_t begin = end;
  while (begin > 0 && s[begin - 1] >= '0' && s[begin - 1] <= '9') --begin;
  if (begin == end) return std::nullopt;
  unsigned long long n = 0;
  const auto [p, ec] = std::from_chars(s.data() + begin, s.data() + end, n);
  if (ec != std::errc()) return std::nullopt;
  end = begin;
  return n;
}

bool running(long pid) {
  if (pid <= 0) return true;  // not a process we could judge: leave its file alone
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::size_t sweep_in(const fs::path& folder, int depth, long self) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    const auto st = it->symlink_status(kind);
    if (kind) continue;
    if (fs::is_directory(st)) {
      if (depth > 0) removed += sweep_in(it->path(), depth - 1, self);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const auto pid = temp_writer(it->path().filename());
    if (!pid || *pid == self || running(*pid)) continue;
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
      log().info("removed a temporary file of an ended process path={}", it->path().string());
    }
  }
  return removed;
}

}  // namespace

std::optional<long> temp_writer(const fs::path& name) {
  const std::string& s = name.native();
  constexpr std::string_view kTail = ".tmp";
  if (s.size() <= kTail.size() || !std::string_view(s).ends_with(kTail)) return std::nullopt;
  std::size_t end = s.size() - kTail.size();
  if (!digits_before(s, end) || end == 0 || s[end - 1] != '.') return std::nullopt;
  --end;
  const auto pid = digits_before(s, end);
  // The target's own name comes before the pid: at least one character and a dot.
  if (!pid || end < 2 || s[end - 1] != '.') return std::nullopt;
  if (*pid > 0x7fffffffULL) return std::nullopt;
  return static_cast<long>(*pid);
}

std::size_t sweep_temps(const fs::path& folder, int depth) {
  return sweep_in(folder, depth, static_cast<long>(::getpid()));
}

}  // namespace engine::session
