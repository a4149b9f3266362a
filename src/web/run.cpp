// The web remote role's entry: in child mode the process ends when the supervisor's pipe on
// standard input closes; the main thread runs only the accept loop, two workers below the
// console's priority run the connections, and a pool below it too reads the files.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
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
    try {
      std::thread([] {
        char buf[4096];
        for (;;) {
          const auto n = ::read(0, buf, sizeof buf);
          if (n == 0 || (n < 0 && errno != EINTR)) std::_Exit(0);
        }
      }).detach();
    } catch (const std::exception& e) {
      spdlog::error("web: no runtime: {}", e.what());
      return 1;
    }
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
  return run(std::move(o));
}

int run(Options o) {
  try {
    boost::asio::io_context main;
    return serve_on_workers(std::move(o), main);
  } catch (const std::exception& e) {
    spdlog::error("web: no runtime: {}", e.what());
    return 1;
  }
}

Runners::Runners(boost::asio::io_context& context, int count, const Start& start) : context_(context) {
  threads_.reserve(static_cast<std::size_t>(count));
  const auto body = [&context] {
    below_the_console();
    context.run();
  };
  try {
    for (int i = 0; i < count; ++i) threads_.push_back(start ? start(body) : std::thread(body));
  } catch (...) {
    stop();
    throw;
  }
}

Runners::~Runners() { stop(); }

void Runners::stop() {
  context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

int serve_on_workers(Options o, boost::asio::io_context& main) {
  // The connections' own context: what runs on the main thread keeps its priority, so none of
  // the relays' work may land there. The file reads have a pool of their own.
  boost::asio::io_context work;
  auto busy = boost::asio::make_work_guard(work);
  // The runtime is whole before serve starts: a thread that cannot start fails the role. The
  // pool comes first, so its context outlives the workers: a read waiting there holds its
  // connection's coroutine, which must not go while a worker may run that connection.
  ReadPool reads(o.start_thread);
  const Runners workers(work, 2, o.start_thread);
  o.sessions = work.get_executor();
  o.reads = reads.context.get_executor();
  int status = 0;
  std::exception_ptr failed;
  boost::asio::co_spawn(main, serve(std::move(o)), [&](std::exception_ptr e, int s) {
    failed = e;
    status = s;
    main.stop();
  });
  main.run();
  if (failed) std::rethrow_exception(failed);
  return status;
}

}  // namespace web
