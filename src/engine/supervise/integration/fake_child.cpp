// A stand-in for the console's executable in the supervisor's tests, scripted by the
// environment. CV_FAKE_DIR is where it reports.
//  --engine: writes engine-<pid> (its arguments, then its SigBlk and SigIgn lines), then
//    follows CV_FAKE_ENGINE: "exit:N" ends with status N; "crash-once" ends with 1 the
//    first time and 0 afterwards; "hang" ignores SIGTERM and SIGINT and never ends.
//  --web --child: writes web-<pid>, prints CV_FAKE_WEB_LINES and lives until its standard
//    input closes.
//  --engine --supervise: the supervisor on real children, without the engine port and
//    without powering anything off.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "src/engine/supervise/supervise.hpp"

namespace {

namespace fs = std::filesystem;

bool has(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == flag) return true;
  return false;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Written whole, so a test never reads half a report.
void report(const std::string& name, const std::string& text) {
  const fs::path dir = env("CV_FAKE_DIR");
  const fs::path tmp = dir / (name + ".tmp");
  std::ofstream(tmp) << text;
  fs::rename(tmp, dir / name);
}

std::string signal_lines() {
  std::ifstream in("/proc/self/status");
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pid = std::to_string(::getpid());
  if (has(argc, argv, "--supervise")) {
    auto deps = engine::real_supervisor_deps();
    deps.shut_down = [] {};
    deps.power_off = [] { return tl::expected<void, std::string>(tl::unexpect, "not here"); };
    static engine::SupervisorCells cells;
    auto* s = new engine::Supervisor(cells, std::move(deps));
    std::_Exit(s->supervise());
  }
  if (has(argc, argv, "--engine")) {
    const std::string mode = env("CV_FAKE_ENGINE");
    if (mode == "hang") {
      ::signal(SIGTERM, SIG_IGN);
      ::signal(SIGINT, SIG_IGN);
    }
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    report("engine-" + pid, text + signal_lines());
    if (mode.starts_with("exit:")) return std::atoi(mode.c_str() + 5);
    if (mode == "crash-once") {
      const fs::path mark = fs::path(env("CV_FAKE_DIR")) / "crashed";
      if (fs::exists(mark)) return 0;
      std::ofstream{mark};
      return 1;
    }
    for (;;) ::pause();
  }
  if (has(argc, argv, "--web")) {
    report("web-" + pid, "");
    const std::string lines = env("CV_FAKE_WEB_LINES");
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  return 2;
}
