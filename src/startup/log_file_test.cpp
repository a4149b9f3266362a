/*
 * Exercises the daily files and the writer thread against a real temporary folder, made fresh for
 * each test and deleted afterwards. Times are passed in as fixed UTC values, so rotation and file
 * names do not depend on the day of the run. Results are checked by reading the folder back, after
 * a flush or stop has pushed buffered text out.
 */
#include "src/startup/log_file.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "cv-log-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

WallTime utc(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST_F(LogFolder, DailyFilesRotateAtUtcMidnight) {
  DailyLog log(dir_, "corvalune-engine");
  ASSERT_TRUE(log.open(utc(2025, 12, 31, 23, 59)));
  log.write("before\n", utc(2025, 12, 31, 23, 59));
  // The date differs from the open file's, so this write switches files; closing the first one
  // also writes out its buffered text.
  log.write("after\n", utc(2026, 1, 1, 0, 1));
  log.flush();
  EXPECT_EQ(read("corvalune-engine.2025-12-31.log"), "before\n");
  EXPECT_EQ(read("corvalune-engine.2026-01-01.log"), "after\n");

  // A start on a day that already has a file appends to it.
  DailyLog again(dir_, "corvalune-engine");
  ASSERT_TRUE(again.open(utc(2026, 1, 1, 9, 0)));
  again.write("more\n", utc(2026, 1, 1, 9, 0));
  again.flush();
  EXPECT_EQ(read("corvalune-engine.2026-01-01.log"), "after\nmore\n");
}

TEST_F(LogFolder, KeepsFifteenOfItsPrefixAndNoOtherPrefixIsTouched) {
  for (int d = 1; d <= 20; ++d) {
    // Files are made in date order, so sorting by creation time or by name gives the same result.
    std::ofstream(dir_ / DailyLog::file_name("corvalune-engine", utc(2026, 2, d, 12, 0))) << d;
  }
  std::ofstream(dir_ / "corvalune-web.2026-01-01.log") << "web";
  // Shares the prefix and dot but not the .log ending, so pruning must pass it over.
  std::ofstream(dir_ / "corvalune-engine.notes") << "not a log";

  DailyLog log(dir_, "corvalune-engine");
  // Opening adds a 21st log, so 21 - 15 = 6 old ones are deleted.
  ASSERT_TRUE(log.open(utc(2026, 3, 7, 8, 0)));
  const auto left = files();
  std::size_t engine_logs = 0;
  for (const auto& f : left)
    if (f.starts_with("corvalune-engine.") && f.ends_with(".log")) ++engine_logs;
  EXPECT_EQ(engine_logs, 15u);
  // The oldest went first: days 1 to 6 are gone, 7 to 20 and today remain.
  EXPECT_FALSE(fs::exists(dir_ / "corvalune-engine.2026-02-06.log"));
  EXPECT_TRUE(fs::exists(dir_ / "corvalune-engine.2026-02-07.log"));
  EXPECT_TRUE(fs::exists(dir_ / "corvalune-engine.2026-03-07.log"));
  EXPECT_TRUE(fs::exists(dir_ / "corvalune-web.2026-01-01.log"));
  EXPECT_TRUE(fs::exists(dir_ / "corvalune-engine.notes"));
}

TEST_F(LogFolder, WriterDropsRatherThanWaitsAndWritesOutOnStop) {
  auto daily = std::make_unique<DailyLog>(dir_, "corvalune-web");
  const auto now = utc(2026, 3, 7, 8, 0);
  ASSERT_TRUE(daily->open(now));
  LogWriter writer(std::move(daily), 4);
  std::size_t taken = 0;
  // Far more pushes than the capacity of 4; how many are taken depends on how fast the writer
  // thread drains.
  for (int i = 0; i < 10000; ++i) taken += writer.push("line\n", now) ? 1 : 0;
  // Joins the thread, so the file is complete before it is read.
  writer.stop();
  EXPECT_FALSE(writer.push("late\n", now));
  const std::string text = read("corvalune-web.2026-03-07.log");
  // "line\n" is 5 bytes, so a lost or torn line would change the total.
  EXPECT_EQ(text.size(), taken * 5);  // every accepted line, whole
  // The first four pushes find at most three lines queued, so they are accepted whatever the
  // timing.
  EXPECT_GE(taken, 4u);
}

}  // namespace
}  // namespace startup
