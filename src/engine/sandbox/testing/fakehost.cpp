// A stand-in plug-in host for the pool's tests: it speaks the control protocol on its standard
// streams and misbehaves on request. Arguments before the host's own:
//   --fault F   none | exit | segv | no-pong | stop-reading | close-stdout | garbage
//   --status N  the exit status for `exit`
// It reports its arguments and open descriptors in a Log line at the first Attach, and acts
// on its fault at the first Ping after that (`stop-reading` right after that Attach).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/serde/api.hpp"
#include "src/shm/link.hpp"
#include "src/shm/segment.hpp"
#include "src/shm/shm.hpp"

namespace {

void say(const shm::FromProcess& m) {
  std::string line;
  serde::append_json(line, m);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string open_fds() {
  std::string out;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    std::vector<int> fds;
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fault = "none";
  int status = 0;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args += (args.empty() ? "" : " ") + a;
    if ((a == "--fault" || a == "--status") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--fault")
        fault = v;
      else
        status = std::atoi(v.c_str());
      args += " " + v;
    }
  }
  std::map<std::uint64_t, std::unique_ptr<shm::Shm<shm::Segment>>> segments;
  bool attached = false;
  for (std::string line; std::getline(std::cin, line);) {
    auto msg = shm::read_to_process(line);
    if (!msg) continue;
    if (auto* at = std::get_if<shm::to_process::Attach>(&*msg)) {
      if (auto s = shm::Shm<shm::Segment>::open(at->shm, false))
        segments[at->member] = std::make_unique<shm::Shm<shm::Segment>>(std::move(*s));
      if (!attached) say(shm::from_process::Log{"argv: " + args + "; fds: " + open_fds()});
      attached = true;
      if (fault == "stop-reading") ::pause();
    } else if (auto* ping = std::get_if<shm::to_process::Ping>(&*msg)) {
      if (attached) {
        if (fault == "exit") return status;
        if (fault == "segv") ::raise(SIGSEGV);
        if (fault == "close-stdout") {
          std::fclose(stdout);
          ::pause();
        }
        if (fault == "garbage") {
          std::fputs("garbage {\n[1,2\n", stdout);
          std::fflush(stdout);
        }
        if (fault == "no-pong") continue;
      }
      say(shm::from_process::Pong{ping->n});
    } else if (auto* d = std::get_if<shm::to_process::Detach>(&*msg)) {
      segments.erase(d->member);
    }
  }
  return 0;  // standard input closed: the engine let go of us
}
