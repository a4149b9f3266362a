#include "src/engine/scan/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process/process.hpp"
#include "src/serde/api.hpp"
#include "src/serde/utf8.hpp"

namespace engine::scan {

namespace {

using Clock = std::chrono::steady_clock;
using proto::ScanResult;
using proto::scan_result::Err;

// waitid's id type for a pidfd (Linux 5.4); the C library's header may not name it yet.
constexpr auto kPidfd = static_cast<idtype_t>(3);

std::string system_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// What the reader thread hands over: the child's output once it has ended.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

void read_all(int fd, const std::shared_ptr<Channel>& ch) {
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of output, or an error: what came before it counts
  }
  ::close(fd);
  std::string text(utf8_prefix(bytes));
  {
    std::lock_guard g(ch->m);
    ch->text = std::move(text);
    ch->done = true;
  }
  ch->cv.notify_all();
}

}  // namespace

std::string exit_words(int code, int signal, bool core) {
  std::string text = platform::process::describe({.code = code, .signal = signal});
  if (signal != 0 && core) text += " (core dumped)";
  return text;
}

std::string_view utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = serde::utf8::decode(bytes, i, cp);
    if (n == 0) break;
    i += n;
  }
  return bytes.substr(0, i);
}

std::optional<ScanResult> parse_answer(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const std::size_t nl = text.rfind('\n', text.size() - 1);
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (!blank(line)) {
      last = line;
      break;
    }
    text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  }
  if (last.empty()) return std::nullopt;
  if (last.back() == '\r') last.remove_suffix(1);
  // White space around the value is no part of it.
  while (!last.empty() && blank(last.substr(0, 1))) last.remove_prefix(1);
  while (!last.empty() && blank(last.substr(last.size() - 1))) last.remove_suffix(1);
  auto answer = serde::from_json<ScanResult>(last);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

std::string overran(std::chrono::milliseconds deadline) {
  return "didn't answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()) + " s";
}

ScanResult ask(std::vector<std::string> command, const std::filesystem::path& bundle,
               std::chrono::milliseconds deadline) {
  namespace pp = platform::process;
  const auto start = Clock::now();
  const auto until = start + deadline;
  command.insert(command.end(), {"--scan", bundle.string()});
  auto child = pp::spawn({.argv = std::move(command),
                          .in = pp::Stream::Null,
                          .out = pp::Stream::Pipe,
                          .err = pp::Stream::Null});
  if (!child) return Err{child.error()};
  if (child->out_fd() < 0) return Err{"no stdout"};

  // The reader owns its own descriptor, so it can outlive this call when output comes late.
  const int fd = ::fcntl(child->out_fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Err{system_text("fcntl", errno)};
  child->close_out();
  auto channel = std::make_shared<Channel>();
  try {
    std::thread(read_all, fd, channel).detach();
  } catch (const std::system_error& e) {
    // Without a reader the child could block on a full pipe: it is not asked at all. The
    // failure is not stored, so the bundle is asked again at the next scan.
    ::close(fd);
    return Err{std::string("no reader thread: ") + e.code().message()};
  }

  // Wait for the exit on the child's pidfd, which wakes the moment it ends; peek at how it
  // ended first (the process layer's exit has no core flag), then reap it.
  bool core = false;
  pp::Exit exit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
      (void)child->handle().kill();
      (void)child->wait();
      return Err{overran(deadline)};
    }
    pollfd p{child->handle().fd(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) return Err{system_text("poll", errno)};
    if (n <= 0) continue;
    siginfo_t info{};
    if (::waitid(kPidfd, static_cast<id_t>(child->handle().fd()), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Err{system_text("waitid", errno)};
    }
    if (info.si_pid == 0) continue;
    core = info.si_code == CLD_DUMPED;
    auto ended = child->wait();
    if (!ended) return Err{ended.error()};
    exit = *ended;
    break;
  }

  std::string text;
  {
    const auto grace = std::max<Clock::duration>(until - Clock::now(), std::chrono::seconds(1));
    std::unique_lock lock(channel->m);
    if (!channel->cv.wait_for(lock, grace, [&] { return channel->done; }))
      return Err{overran(deadline)};
    text = std::move(channel->text);
  }
  if (auto answer = parse_answer(text)) return std::move(*answer);
  return Err{"the scan crashed (" + exit_words(exit.code, exit.signal, core) + ")"};
}

}  // namespace engine::scan
