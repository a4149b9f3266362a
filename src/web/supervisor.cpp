// The role's links outside HTTP: the supervisor's words on standard output and the thread
// priority of the role's workers. (This computer's address for the menu-bar helper is
// web::address, beside the helper.)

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

void below_the_console() {
  // No utility class here: nice 10 keeps the remote's work behind the console's threads.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace web
