// The role's links outside HTTP: the supervisor's words on standard output, this computer's
// address for the menu-bar helper, and the thread priority of the role's workers.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "src/web/web.hpp"

namespace web {

int tell_supervisor(const Options& o, std::string_view word) {
  if (!o.child) return 503;
  if (o.tell) return o.tell(word) ? 204 : 500;
  static std::mutex out;
  std::lock_guard lock(out);
  const bool ok = std::fwrite(word.data(), 1, word.size(), stdout) == word.size() && std::fputc('\n', stdout) != EOF &&
                  std::fflush(stdout) == 0;
  return ok ? 204 : 500;
}

std::optional<std::string> address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> out;
  for (auto* i = list; i && !out; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto v = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if ((v >> 24) == 127 || (v >> 16) == 0xA9FE) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    out = "http://" + std::string(text) + ":" + std::to_string(kPort);
  }
  ::freeifaddrs(list);
  return out;
}

void below_the_console() {
  // No utility class here: nice 10 keeps the remote's work behind the console's threads.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace web
