// The web remote role's entry: in child mode the process ends when the supervisor's pipe on
// standard input closes; the main thread runs only the accept loop, and two workers below the
// console's priority run the connections.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "src/web/files.hpp"
#include "src/web/web.hpp"

namespace web {

int run(bool child) {
  if (child) {
    std::thread([] {
      char buf[4096];
      for (;;) {
        const auto n = ::read(0, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) std::_Exit(0);
      }
    }).detach();
  }
  Options o;
  o.child = child;
  const char* env = std::getenv("CV_WEB_DIR");
  char exe[4096];
  const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  o.dir = choose_folder(
      env ? std::optional<std::string>(env) : std::nullopt,
      n > 0 ? std::optional<std::string>(std::string(exe, static_cast<std::size_t>(n)))
            : std::nullopt);
  try {
    boost::asio::io_context main;
    return serve_on_workers(std::move(o), main);
  } catch (const std::exception& e) {
    spdlog::error("web: no runtime: {}", e.what());
    return 1;
  }
}

int serve_on_workers(Options o, boost::asio::io_context& main) {
  // The connections' own context: what runs on the main thread keeps its priority, so none of
  // the relays' work may land there.
  boost::asio::io_context work;
  auto busy = boost::asio::make_work_guard(work);
  o.sessions = work.get_executor();
  int status = 0;
  boost::asio::co_spawn(main, serve(std::move(o)), [&](std::exception_ptr e, int s) {
    status = e ? 1 : s;
    main.stop();
  });
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i)
    workers.emplace_back([&work] {
      below_the_console();
      work.run();
    });
  main.run();
  busy.reset();
  work.stop();
  for (auto& w : workers) w.join();
  return status;
}

}  // namespace web
