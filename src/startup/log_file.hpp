#pragma once
// One role's log files: one per UTC day, named by the role's prefix and the date, the
// newest 15 kept; and the writer threads that put lines into them, and onto standard
// error, without making the logging thread wait.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace startup {

using WallTime = std::chrono::system_clock::time_point;

// Where a writer thread puts its lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void write(std::string_view line, WallTime t) = 0;
  virtual void flush() = 0;
};

// Standard error: a terminal held by flow control or a pipe nobody reads blocks the writer
// thread, never the thread that logs.
class StderrLines final : public LineSink {
 public:
  void write(std::string_view line, WallTime t) override;
  void flush() override;
};

class DailyLog final : public LineSink {
 public:
  DailyLog(std::filesystem::path folder, std::string prefix, std::size_t keep = 15);
  ~DailyLog();
  DailyLog(const DailyLog&) = delete;
  DailyLog& operator=(const DailyLog&) = delete;

  // prefix.YYYY-MM-DD.log for the UTC date of `t`.
  static std::string file_name(std::string_view prefix, WallTime t);

  // Starts (or appends to) the file of the date of `now` and deletes the oldest files of this
  // prefix beyond the kept number. False when the file cannot be opened.
  bool open(WallTime now);

  // Writes one line (its own line feed included) into the file of the date of `t`, starting
  // a new file first when that date differs from the current file's.
  void write(std::string_view line, WallTime t) override;
  void flush() override;

 private:
  void prune();

  std::filesystem::path folder_;
  std::string prefix_;
  std::size_t keep_;
  std::string current_;  // file name of the open file
  std::FILE* file_ = nullptr;
};

// Lines queued for a sink, written by one background thread. A full queue drops the line
// rather than waiting.
class LogWriter {
 public:
  LogWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = 128000);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // False when the line was dropped (queue full, or the writer stopped).
  bool push(std::string line, WallTime t);
  // Waits until every queued line is written, or the time is up; true when all were.
  bool drain_for(std::chrono::milliseconds limit);
  // Writes out what is queued and ends the thread; later pushes are dropped.
  void stop();
  bool stopped();

 private:
  struct Item {
    std::string line;
    WallTime time;
  };
  void run();

  std::unique_ptr<LineSink> sink_;
  std::size_t capacity_;
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace startup
