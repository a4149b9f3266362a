/*
 * Moves log lines from the threads that log to a slow destination through a bounded queue. A push
 * only appends under the mutex and signals; the background thread swaps out the whole queue,
 * writes it to the sink with the lock released, flushes once per batch and then reports idle. The
 * daily file sink picks its file from each line's own time, so rotation happens inside a write,
 * and each successful open also prunes old files.
 */
#include "src/startup/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace startup {

namespace fs = std::filesystem;

namespace {

std::string utc_date(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Creation time where the file system keeps it, else the modification time.
std::int64_t created_ns(const fs::path& p) {
  struct statx sx {};
  // A file that cannot be examined gets 0 and so sorts as the oldest.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

void StderrLines::write(std::string_view line, WallTime) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void StderrLines::flush() {
  std::fflush(stderr);
}

DailyLog::DailyLog(fs::path folder, std::string prefix, std::size_t keep)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), keep_(keep) {}

DailyLog::~DailyLog() {
  if (file_) std::fclose(file_);
}

std::string DailyLog::file_name(std::string_view prefix, WallTime t) {
  std::string name(prefix);
  return name.append(".").append(utc_date(t)).append(".log");
}

bool DailyLog::open(WallTime now) {
  const std::string name = file_name(prefix_, now);
  // Opened before the old file is closed, so a failure leaves the current file and its name in
  // place.
  std::FILE* f = std::fopen((folder_ / name).c_str(), "ae");
  if (!f) return false;
  if (file_) std::fclose(file_);
  file_ = f;
  current_ = name;
  // Runs after `current_` is set, because pruning skips the file of that name.
  prune();
  return true;
}

void DailyLog::prune() {
  struct Entry {
    std::int64_t created;
    std::string name;
  };
  std::vector<Entry> old;
  std::error_code ec;
  const std::string head = prefix_ + ".";
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    if (name == current_ || !name.starts_with(head) || !name.ends_with(".log")) continue;
    if (!e.is_regular_file(ec)) continue;
    old.push_back({created_ns(e.path()), name});
  }
  // The 1 stands for the open file, which is not in `old`.
  if (old.size() + 1 <= keep_) return;
  // Equal creation times fall back to the name, which orders by date within one prefix.
  std::sort(old.begin(), old.end(), [](const Entry& a, const Entry& b) {
    return a.created != b.created ? a.created < b.created : a.name < b.name;
  });
  // With 20 old files and 15 to keep, 20 + 1 - 15 = 6 go.
  const std::size_t remove = old.size() + 1 - keep_;
  for (std::size_t i = 0; i < remove; ++i) fs::remove(folder_ / old[i].name, ec);
}

void DailyLog::write(std::string_view line, WallTime t) {
  if (!file_ || file_name(prefix_, t) != current_) {
    // The line is lost if its day's file cannot be opened; the next write tries again.
    if (!open(t)) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
}

void DailyLog::flush() {
  if (file_) std::fflush(file_);
}

LogWriter::LogWriter(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  stop();
}

bool LogWriter::push(std::string line, WallTime t) {
  {
    std::lock_guard lock(m_);
    // Lines already swapped into the writer's batch no longer count towards the capacity.
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back({std::move(line), t});
  }
  wake_.notify_one();
  return true;
}

bool LogWriter::drain_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  // An empty queue is not enough, since the last batch may still be on its way to the sink.
  return idle_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

void LogWriter::stop() {
  {
    std::lock_guard lock(m_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool LogWriter::stopped() {
  std::lock_guard lock(m_);
  return stopping_;
}

void LogWriter::run() {
  std::deque<Item> batch;
  std::unique_lock lock(m_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Stopping ends the loop only once the queue is empty, so lines accepted before the stop are
    // still written.
    if (queue_.empty() && stopping_) break;
    batch.swap(queue_);
    busy_ = true;
    // Sink calls may block; without the lock, pushes go on meanwhile.
    lock.unlock();
    for (const Item& item : batch) sink_->write(item.line, item.time);
    sink_->flush();
    batch.clear();
    lock.lock();
    busy_ = false;
    // Lines pushed during the batch keep waiters asleep until a later round empties the queue.
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace startup
