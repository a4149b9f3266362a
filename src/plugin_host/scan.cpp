#include "src/plugin_host/scan.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "src/cli/args.hpp"
#include "src/plugin_host/vst3/vst3.hpp"
#include "src/proto/records/strip/plugin_list.hpp"
#include "src/serde/api.hpp"

namespace plugin_host {

namespace {
std::mutex& out_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<int> take_stdout() {
  std::fflush(stdout);
  const int saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return std::nullopt;
  if (::dup2(2, 1) < 0) {
    ::close(saved);
    return std::nullopt;
  }
  return saved;
}

bool write_out(std::optional<int> fd, std::string_view text) {
  std::lock_guard g(out_lock());
  if (!fd) {
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && ok;
  }
  while (!text.empty()) {
    const ssize_t n = ::write(*fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int scan(std::span<const std::string_view> args) {
  const auto path = cli::arg(args, "--scan");
  if (!path) return 2;
  // The scan waits for its child until it has ended, so the asking thread goes only when
  // the engine goes: a bundle that hangs must not keep this process alive after that.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // There is no dock icon to hide on this system.
  const auto out = take_stdout();

  proto::ScanResult answer;
  {
    vst3::Host host;
    auto module = vst3::Module::load(*path, host.context());
    if (!module) {
      answer = proto::scan_result::Err{module.error()};
    } else {
      proto::scan_result::Ok ok;
      for (auto& c : (*module)->classes())
        ok.plugins.push_back({std::move(c.name), std::move(c.category)});
      answer = std::move(ok);
    }
  }

  std::string line;
  line.reserve(128);
  try {
    serde::append_json(line, answer);
  } catch (...) {
    return 1;
  }
  line += '\n';
  return write_out(out, line) ? 0 : 1;
}

}  // namespace plugin_host
