/*
 * Drives the autosave through real files in temporary folders, checking what is left on disk as
 * well as the log. One test covers a newer build's file, one the repair of a loaded state, and one
 * the ways a file ends up in the Recovered folder. The log capture is created before the file
 * service in each test, so messages from its start are caught too.
 */
#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/testing/session.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::session {
namespace {

using api::client::test::TempFolder;
using test::Replies;
using test::slurp;
using test::spit;

// With the error code overload a missing folder gives an empty list instead of an exception.
// Directory order is unspecified, hence the sort.
std::vector<std::string> recovered(const std::filesystem::path& config) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(config / "sessions/Recovered", ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Autosave, ANewerBuildsAutosaveIsLeftAndThisBuildWritesBesideIt) {
  engine::test::LogCapture logs;
  TempFolder t;
  // 230 is above this build's 223, so the file must be neither parsed nor moved; the unknown field
  // stands for a format this build can't know.
  const std::string theirs = "// Corvalune protocol 230\n(strips: [], future: 1)";
  spit(t.path() / "autosave.cvsession", theirs);
  Replies replies;
  auto files = spawn(t.path(), replies.sink());
  EXPECT_EQ(files.newer_autosave(), 230u);
  EXPECT_EQ(files.autosave_path(), t.path() / "autosave.v223.cvsession");
  EXPECT_TRUE(
      logs.logged("the autosave is a newer build's: left as it is, this build autosaves to"));
  EXPECT_FALSE(files.load_autosave(false));  // no file of its own yet
  EXPECT_FALSE(files.autosave_off());
  files.autosave(test::big_session(2));
  // The flush comes before the disk checks, so that they don't run ahead of the write.
  files.flush();
  EXPECT_EQ(slurp(t.path() / "autosave.cvsession"), theirs);
  EXPECT_TRUE(std::filesystem::exists(t.path() / "autosave.v223.cvsession"));
  EXPECT_TRUE(replies.take().empty());
}

TEST(Autosave, LoadsRepairsAndLogsTheRestoredState) {
  engine::test::LogCapture logs;
  TempFolder t;
  auto s = test::big_session(3);
  // Far out of range but still parseable, so loading must repair the value rather than reject the
  // file.
  s.strips[9].fader_db = 1e9f;
  s.session.name = "Gig";
  spit(t.path() / "autosave.cvsession", *to_text(s));
  Replies replies;
  auto files = spawn(t.path(), replies.sink());
  auto loaded = files.load_autosave(false);
  ASSERT_TRUE(loaded);
  EXPECT_LT(loaded->strips[9].fader_db, 100.0f);
  EXPECT_TRUE(logs.logged("autosave had values out of range: made safe fixed="));
  EXPECT_TRUE(logs.logged("restored the last state from the autosave strips=11 session=Gig"));
}

TEST(Autosave, UnusableAutosavesAreSetAsideAndNeverReplaceEachOther) {
  engine::test::LogCapture logs;
  TempFolder t;
  Replies replies;
  auto files = spawn(t.path(), replies.sink());
  const auto& path = files.autosave_path();

  EXPECT_FALSE(files.load_autosave(true));  // nothing there: nothing logged
  EXPECT_FALSE(logs.logged("set aside"));

  spit(path, "// Corvalune protocol 223\n(strips: [");
  EXPECT_FALSE(files.load_autosave(false));
  EXPECT_TRUE(logs.logged("autosave unreadable (2:"));
  EXPECT_FALSE(std::filesystem::exists(path));

  spit(path, *to_text(test::big_session(1)));
  EXPECT_FALSE(files.load_autosave(true));
  EXPECT_TRUE(logs.logged("autosave set aside after repeated crashes: kept as "));

  // Read twice, then set aside: a folder in its place cannot be read as a file.
  std::filesystem::create_directories(path);
  EXPECT_FALSE(files.load_autosave(false));
  EXPECT_TRUE(logs.logged("autosave unreadable (Is a directory (os error 21)): kept as"));
  // The broken file, the good one set aside by `safe`, and the folder, which is renamed like a
  // file.
  EXPECT_EQ(recovered(t.path()).size(), 3u);

  // Three set-asides in one second: the minute, the second, then a count.
  TempFolder u;
  const auto sessions = u.path() / "sessions";
  // A fixed time puts all three calls in the same second, so the names must collide whatever the
  // clock says.
  const std::time_t now = 1'800'000'000;
  for (int i = 0; i < 3; ++i) {
    spit(u.path() / "autosave.cvsession", std::to_string(i));
    set_aside(u.path() / "autosave.cvsession", sessions, "test", now);
  }
  const auto names = recovered(u.path());
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& n : names) contents.push_back(slurp(sessions / "Recovered" / n));
  std::sort(contents.begin(), contents.end());
  // Comparing contents rather than names shows that no earlier file was overwritten.
  EXPECT_EQ(contents, (std::vector<std::string>{"0", "1", "2"}));
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char minute[64];
  std::strftime(minute, sizeof minute, "Session %Y-%m-%d %H.%M.cvsession", &tm);
  // The first call finds the plain minute name free, so "0" must be there; "1" and "2" had to move
  // on to longer names.
  EXPECT_EQ(slurp(sessions / "Recovered" / minute), "0");
}

}  // namespace
}  // namespace engine::session
