// The web remote's page program end to end: in a network namespace of its own with a temporary
// HOME, the real engine under its supervisor (which starts the web role on the browser build's
// folder), and Chromium on the console's page from a LAN peer (a namespace joined to that one by
// a veth pair) through the node script this program starts (web_page.mjs, web_outages.mjs).
// Usage: ui_web_page_e2e_test <corvalune> <web folder> <node> <script> <screenshot folder>
// [args...]; exits with the script's status, 77 (skipped) without the browser build or a namespace.
// The args go to the script after the page's address and the folder. With CV_WEB_E2E_LOOPBACK set
// the script runs in the console's own namespace on http://127.0.0.1:27421/ instead (the
// benchmark, which serves a page of its own on loopback beside it).
//
// The supervisor shuts the computer down with `systemctl poweroff` when a page asks it to: in a
// mount namespace of the test's own a stand-in that only writes its arguments to a file is
// bound over systemctl, and proven to be the one that runs before the supervisor starts. The
// script learns that file as CV_POWER_OFF_MARK.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ns/mounts_testing.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/proto/wire/engine_port.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int kWebPort = proto::kWebPort;

// The web role's answer to GET /version on loopback ("" while it is not listening).
std::string version() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kWebPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1:27421\r\nConnection: close\r\n\r\n";
    if (::write(s, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[512];
      for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  return got.rfind("HTTP/1.1 200", 0) == 0 ? got : std::string();
}

[[noreturn]] void execv_or_exit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

pid_t start(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  if (!log.empty()) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  execv_or_exit(argv);
}

std::string read(const fs::path& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The power-off stand-in over every systemctl the supervisor can reach, by its path and by its
// name; false unless both run the stand-in.
bool stand_in_power_off(const fs::path& home, const fs::path& mark) {
  const fs::path bin = home / "bin";
  const fs::path fake = bin / "systemctl";
  std::error_code ec;
  fs::create_directories(bin, ec);
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" << mark.string() << "'\n";
  }
  fs::permissions(fake, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
  if (ec || !platform::ns::testing::private_mounts()) return false;
  for (const char* real : {"/usr/bin/systemctl", "/usr/sbin/systemctl"})
    if (fs::exists(real) && ::mount(fake.c_str(), real, nullptr, MS_BIND, nullptr) != 0)
      return false;
  const std::string path =
      bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  for (const char* probe : {"/usr/bin/systemctl", "systemctl"}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp(probe, probe, "probe", nullptr);
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
  }
  const bool proven = read(mark) == "probe\nprobe\n";
  fs::remove(mark, ec);
  return proven;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string exe = argv[1], web = argv[2], node = argv[3], script = argv[4], shots = argv[5];
  std::ifstream index(fs::path(web) / "index.html");
  const std::string page((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
  if (page.find("corvalune-remote-cvh") == std::string::npos) {
    std::cout << "skipped: no browser build of the page's program in " << web
              << " (scripts/build-web writes it)" << std::endl;
    return 77;
  }
  if (!platform::ns::testing::private_net()) {
    std::cout << "skipped: no network namespace of its own (needs root)" << std::endl;
    return 77;
  }
  char home_template[] = "/tmp/cv-web-page-XXXXXX";
  if (!::mkdtemp(home_template)) return 1;
  const fs::path home = home_template;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("CV_WEB_DIR", web.c_str(), 1);
  ::setenv("CV_RT", "off", 1);
  const fs::path mark = home / "power-off";
  if (!stand_in_power_off(home, mark)) {
    std::cout
        << "FAILED: no stand-in for systemctl could be put in place (a private mount namespace "
           "needs root)"
        << std::endl;
    fs::remove_all(home);
    return 1;
  }
  ::setenv("CV_POWER_OFF_MARK", mark.c_str(), 1);
  const std::string log = (home / "supervisor.log").string();
  const pid_t supervisor = start({exe, "--engine", "--supervise"}, log);

  int status = 1;
  // The role answers once it listens; the supervisor starts it beside the engine.
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = !version().empty();
    if (!up) std::this_thread::sleep_for(100ms);
  }
  if (!up) {
    std::cout << "FAILED: the supervisor's web role did not answer /version" << std::endl;
  } else if (std::getenv("CV_WEB_E2E_LOOPBACK")) {
    std::vector<std::string> args{node, script,
                                  "http://127.0.0.1:" + std::to_string(kWebPort) + "/", shots};
    args.insert(args.end(), argv + 6, argv + argc);
    const pid_t browser = ::fork();
    if (browser == 0) execv_or_exit(args);
    int st = 0;
    ::waitpid(browser, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
  } else {
    // Chromium runs on a LAN peer, a namespace of its own joined to this one by a veth pair
    // whose far end the script may take down (CV_LAN_LINK).
    platform::ns::testing::HeldNamespace lan;
    if (!platform::ns::testing::veth(lan, "cvh0", "cvp0", "198.18.2.1/24", "198.18.2.2/24")) {
      std::cout << "FAILED: no LAN peer for the browser" << std::endl;
    } else {
      ::setenv("CV_LAN_LINK", "cvp0", 1);
      const pid_t browser = ::fork();
      if (browser == 0) {
        if (!platform::ns::testing::enter(lan.path())) ::_exit(1);
        std::vector<std::string> args{node, script,
                                      "http://198.18.2.1:" + std::to_string(kWebPort) + "/", shots};
        args.insert(args.end(), argv + 6, argv + argc);
        execv_or_exit(args);
      }
      int st = 0;
      ::waitpid(browser, &st, 0);
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    }
  }
  ::kill(supervisor, SIGTERM);
  int st = 0;
  ::waitpid(supervisor, &st, 0);
  std::error_code ec;
  if (status != 0 && status != 77) {
    std::ifstream l(log);
    std::cout << "supervisor's log:\n" << l.rdbuf() << std::endl;
    // The run's files (the engine's autosave, what it set aside, its logs) kept beside the
    // screenshots: the temporary HOME goes, and a failure under a loaded run is read from them.
    const fs::path kept = fs::path(shots) / (fs::path(script).stem().string() + "-home");
    fs::remove_all(kept, ec);
    fs::create_directories(kept.parent_path(), ec);
    fs::copy(home, kept, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    std::cout << "the run's HOME kept in " << kept.string()
              << (ec ? " (in part: " + ec.message() + ")" : std::string()) << std::endl;
  }
  fs::remove_all(home, ec);
  return status;
}
