#include "src/startup/logging.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "api/src/client/product.hpp"
#include "src/startup/log_file.hpp"

namespace startup {

namespace {

using namespace std::chrono_literals;

// How long writing out waits for a standard error that does not take lines.
constexpr auto kDrainLimit = 1000ms;

// Level names as the standard layout writes them, right-aligned in five characters.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                                 "ERROR", " CRIT", "  OFF"};
    const auto i = static_cast<std::size_t>(msg.level);
    const std::string_view name = i < std::size(names) ? names[i] : "  ???";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<LevelFlag>('*');
  std::string pattern(kLogPattern);
  if (colour) pattern.replace(pattern.find("%*"), 2, "%^%*%$");
  f->set_pattern(pattern);
  return f;
}

// Hands formatted lines to a writer thread; flushing waits (a while) until they are written.
// Once its writer has stopped, a sink with a fallback writes there directly.
class QueueSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  QueueSink(std::shared_ptr<LogWriter> writer, std::FILE* fallback = nullptr)
      : writer_(std::move(writer)), fallback_(fallback) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (fallback_ && writer_->stopped()) {
      std::fwrite(buf.data(), 1, buf.size(), fallback_);
      return;
    }
    writer_->push(std::string(buf.data(), buf.size()), msg.time);
  }
  void flush_() override { writer_->drain_for(kDrainLimit); }

 private:
  std::shared_ptr<LogWriter> writer_;
  std::FILE* fallback_;
};

// Code logs under the name of its area; every target shares the role's sinks.
constexpr std::string_view kTargets[] = {"corvalune::engine", "corvalune::api", "rtpmidi"};

void install(std::vector<spdlog::sink_ptr> sinks) {
  auto main = std::make_shared<spdlog::logger>("corvalune::main", sinks.begin(), sinks.end());
  main->set_level(spdlog::level::info);
  spdlog::set_default_logger(main);
  for (std::string_view target : kTargets) {
    spdlog::drop(std::string(target));
    auto l = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
    l->set_level(spdlog::level::info);
    spdlog::register_logger(l);
  }
}

// A standard-error writer whose stream did not take what was queued is left running
// rather than joined: the exit must not wait for it.
void release_stderr_writer(LogWriter* w) {
  if (w->stopped()) delete w;
}

std::mutex ui_guard_mutex;
std::optional<LogGuard> ui_guard;
std::terminate_handler previous_terminate = nullptr;

}  // namespace

LogGuard::LogGuard(std::shared_ptr<LogWriter> file, std::shared_ptr<LogWriter> err)
    : file_(std::move(file)), err_(std::move(err)) {}

void LogGuard::release() {
  if (file_) file_->stop();
  // Later lines go to standard error directly.
  if (err_ && err_->drain_for(kDrainLimit)) err_->stop();
  file_.reset();
  err_.reset();
}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    err_ = std::move(other.err_);
  }
  return *this;
}

LogGuard::~LogGuard() {
  release();
}

std::optional<LogGuard> init_logging(std::string_view prefix) {
  std::shared_ptr<LogWriter> writer;
  std::string no_thread;
  if (auto config = api::client::corvalune().config_dir()) {
    const auto folder = *config / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) {
      auto daily = std::make_unique<DailyLog>(folder, std::string(prefix));
      // A writer whose thread cannot start (a thread limit) leaves the file out: the role
      // still logs, to standard error, why it cannot go on, and ends as it would.
      if (daily->open(std::chrono::system_clock::now())) try {
          writer = std::make_shared<LogWriter>(std::move(daily));
        } catch (const std::system_error& e) {
          no_thread = e.what();
        }
    }
  }

  if (!writer) {
    auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    const char* no_color = std::getenv("NO_COLOR");
    err->set_color_mode(no_color && *no_color ? spdlog::color_mode::never
                                              : spdlog::color_mode::automatic);
    err->set_formatter(make_formatter(true));
    install({err});
    if (no_thread.empty())
      spdlog::warn("no log directory, logging to stderr only");
    else
      spdlog::warn("no log writer ({}), logging to stderr only", no_thread);
    return std::nullopt;
  }

  // Without a thread of its own the copy to standard error is written by the logging thread.
  std::shared_ptr<LogWriter> err_writer;
  spdlog::sink_ptr err;
  try {
    err_writer.reset(new LogWriter(std::make_unique<StderrLines>()), release_stderr_writer);
    err = std::make_shared<QueueSink>(err_writer, stderr);
  } catch (const std::system_error& e) {
    no_thread = e.what();
    err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  }
  err->set_formatter(make_formatter(false));
  auto file = std::make_shared<QueueSink>(writer);
  file->set_formatter(make_formatter(false));
  install({file, err});
  if (!no_thread.empty())
    spdlog::warn("no standard-error writer ({}), writing to it directly", no_thread);
  return LogGuard(std::move(writer), err_writer);
}

void log_panics() {
  previous_terminate = std::set_terminate([] {
    std::string what = "terminate called without an active exception";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        what = x.what();
      } catch (...) {
        what = "an exception of unknown type";
      }
    }
    spdlog::error("panicked: {}", what);
    spdlog::default_logger()->flush();
    if (previous_terminate) previous_terminate();
    std::abort();
  });
}

void keep_ui_log_guard(std::optional<LogGuard> guard) {
  std::lock_guard lock(ui_guard_mutex);
  ui_guard = std::move(guard);
}

void flush_logs() {
  // Released here: its writer writes out what is queued.
  std::optional<LogGuard> guard;
  {
    std::lock_guard lock(ui_guard_mutex);
    guard.swap(ui_guard);
  }
}

}  // namespace startup
