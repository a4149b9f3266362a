// The autosave: which file this build uses, reading it back at start-up, and setting aside
// one that cannot or must not be used. It lives in the configuration folder, outside the
// sessions tree, so no session saved by a client can land on it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "src/engine/io/os_error.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/log.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/serde/api.hpp"

namespace engine::session {

namespace {

std::string autosave_name(std::string_view ext) {
  return fmt::format("autosave.{}", ext);
}

// Formats in the local time zone. strftime returns 0 when the text doesn't fit in the buffer,
// which gives an empty string; the longest pattern used here needs 27 characters.
std::string time_text(std::time_t now, const char* pattern) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// The first line of a file, looking at its first 256 bytes only; none when unreadable.
std::optional<std::string> first_line(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[256];
  ssize_t n;
  // A signal can interrupt the read before any byte arrives, so EINTR means try again, not an
  // unreadable file.
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string_view s(buf, static_cast<std::size_t>(n));
  // With no newline in the bytes read, find gives npos and substr keeps them all, so a longer
  // first line comes back cut and an empty file gives an empty string.
  return std::string(s.substr(0, s.find('\n')));
}

}  // namespace

// Returns the path to use and, only when the main file is a newer build's, that build's protocol.
// With protocol 223 here and a main file made by 230, the result is autosave.v223.cvsession and
// 230.
std::pair<fs::path, std::optional<std::uint32_t>> choose_autosave(const fs::path& config_dir) {
  fs::path main = config_dir / autosave_name(kSessionExt);
  const auto line = first_line(main);
  if (!line) return {main, std::nullopt};
  const auto n = made_by(*line);
  // A missing maker line, or one of this protocol or an older one, keeps the main file; only a
  // strictly greater number diverts this build to its own.
  if (!n || *n <= proto::kProtocol) return {main, std::nullopt};
  fs::path own = config_dir / fmt::format("autosave.v{}.{}", proto::kProtocol, kSessionExt);
  log().warn(
      "the autosave is a newer build's: left as it is, this build autosaves to {} protocol={}",
      own.string(), *n);
  return {own, n};
}

void set_aside(const fs::path& autosave, const fs::path& sessions, std::string_view reason,
               std::time_t now) {
  // lstat doesn't follow links, so a dangling symbolic link still counts as present. With nothing
  // to move, it returns without a log line.
  struct stat st {};
  if (::lstat(autosave.c_str(), &st) != 0) return;
  const fs::path folder = sessions / "Recovered";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log().warn("autosave {} and not set aside: {}", reason, io::os_error_text(ec.value()));
    return;
  }
  // The minute, then the second, then a count: an earlier set-aside file is never replaced.
  const std::string minute = time_text(now, "Session %Y-%m-%d %H.%M");
  const std::string second = time_text(now, "Session %Y-%m-%d %H.%M.%S");
  for (int attempt = 0; attempt < 100; ++attempt) {
    // At 08:00:00 the names tried end in "08.00", then "08.00.00", then "08.00.00 2", and so on up
    // to "08.00.00 99".
    std::string stem = attempt == 0   ? minute
                       : attempt == 1 ? second
                                      : fmt::format("{} {}", second, attempt);
    const fs::path target = folder / fmt::format("{}.{}", stem, kSessionExt);
    const int err = rename_no_replace_errno(autosave, target);
    if (err == 0) {
      log().warn("autosave {}: kept as {}, starting empty", reason, target.string());
      return;
    }
    // Only a taken name is worth another attempt; for other errors the autosave stays where it is
    // and the reason is logged.
    if (err != EEXIST) {
      log().warn("autosave {} and not set aside: {}", reason, io::os_error_text(err));
      return;
    }
  }
  log().warn("autosave {} and not set aside: {}", reason, io::os_error_text(EEXIST));
}

void Files::set_aside_autosave(std::string_view reason) {
  set_aside(autosave_path_, sessions_dir(), reason, std::time(nullptr));
}

// An empty result means start with an empty state. With `safe`, a successful set-aside leaves
// nothing at the path, so the read below ends in ENOENT.
std::optional<proto::MixerState> Files::load_autosave(bool safe) {
  if (safe) set_aside_autosave("set aside after repeated crashes");

  const auto read = [&]() -> tl::expected<std::string, int> {
    // The hook can supply an error number in place of the read; when it returns nothing, the real
    // file is read.
    if (read_fault_)
      if (const auto err = read_fault_(autosave_path_)) return tl::unexpected(*err);
    return read_text_errno(autosave_path_);
  };
  auto text = read();
  // No file is the ordinary first start: no pause, no warning.
  if (!text && text.error() == ENOENT) return std::nullopt;
  if (!text) {
    // A file another program holds for a moment gets one more chance.
    if (pause_)
      pause_(std::chrono::milliseconds(200));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text = read();
    // The file may have gone during the pause, which again counts as having none.
    if (!text && text.error() == ENOENT) return std::nullopt;
    if (!text) {
      // Error number 0 marks a file that was read but isn't valid UTF-8, so there is no system
      // error text to show.
      const std::string why =
          text.error() == 0 ? "the file is not UTF-8 text" : io::os_error_text(text.error());
      set_aside_autosave(fmt::format("unreadable ({})", why));
      return std::nullopt;
    }
  }

  // Checked before parsing: a newer build's file may not parse here, and would then be moved away
  // as unreadable instead of being left for that build.
  if (const auto n = made_by(*text); n && *n > proto::kProtocol) {
    autosave_off_ = true;
    log().warn(
        "the autosave is {}: starting empty, the autosave left as it is and not written",
        fmt::format("made by a newer Corvalune (protocol {}, this one {}): open it with that build",
                    *n, proto::kProtocol));
    return std::nullopt;
  }

  auto state = serde::from_text<proto::MixerState>(*text);
  if (!state) {
    set_aside_autosave(fmt::format("unreadable ({})", state.error()));
    return std::nullopt;
  }
  proto::ensure_defaults(*state);
  const std::size_t fixed =
      proto::sanitize(*state, [](std::string_view line) { log().warn("{}", line); });
  if (fixed > 0) log().warn("autosave had values out of range: made safe fixed={}", fixed);
  log().info("restored the last state from the autosave strips={} session={}", state->strips.size(),
             state->session.name.value_or(""));
  // `*state` is an lvalue inside the expected, so without the move the whole mixer state would be
  // copied into the returned optional.
  return std::move(*state);
}

}  // namespace engine::session
