/*
 * Checks that temporary files of ended writers are recognised and removed, and that a writer
 * killed in the middle of its work leaves whole files behind. One test plants temporary names and
 * starts the disk thread in this process; the other starts a separate writer, waits for a byte on
 * a pipe after each of its rounds, kills it and compares its files with the texts it may have
 * saved. Both processes build those texts from kill_versions, so they can be compared byte for
 * byte.
 */
#include "src/engine/session/sweep.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/testing/session.hpp"

namespace engine::session {
namespace {

namespace fs = std::filesystem;
using api::client::test::TempFolder;
using test::slurp;
using test::spit;

// The id of a process that has ended and been reaped.
long dead_pid() {
  const pid_t pid = ::fork();
  // The child leaves through _exit, so it runs none of the test program's exit handlers and
  // flushes no copied buffers. The wait that follows matters too: until it is reaped, an ended
  // child still answers signal 0 and would pass for running.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> temps_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".tmp") out.push_back(fs::relative(it->path(), root).string());
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sweep, KnowsTheTemporaryNamesOfAtomicWrites) {
  // Read from the end: ".tmp" goes, 17 is the sequence number, 4242 the process id, and
  // "Show.cvsession" is left as the target. ".4242.1.tmp" fails because only a dot is left before
  // the id, and 99999999999 because it is above the largest id accepted, 0x7fffffff.
  EXPECT_EQ(temp_writer("Show.cvsession.4242.17.tmp"), 4242);
  EXPECT_EQ(temp_writer("a.1.0.tmp"), 1);
  for (const char* name :
       {"x.tmp", "Show.cvsession.tmp", "Show.4242.x.tmp", ".4242.1.tmp",
        "Show.cvsession.4242.17.tmpx", "Show.cvsession.99999999999.1.tmp", "4242.17.tmp"})
    EXPECT_FALSE(temp_writer(name)) << name;
}

TEST(Sweep, TheDiskThreadRemovesOnlyTheTemporaryFilesOfEndedProcesses) {
  TempFolder t;
  const fs::path c = t.path();
  const long dead = dead_pid();
  const long self = ::getpid();
  const auto tmp = [](long pid) { return fmt::format(".{}.3.tmp", pid); };
  // The fourth path lies eight folders below sessions, as deep as listings go.
  const std::vector<std::string> gone = {"autosave.cvsession" + tmp(dead), "engine.ron" + tmp(dead),
                                         "sessions/Show.cvsession" + tmp(dead),
                                         "sessions/a/b/c/d/e/f/g/h/x.cvsession" + tmp(dead),
                                         "strips/Vox/Lead.cvstrip" + tmp(dead)};
  // Kept for different reasons: this process and process 1 are running, two names contain no
  // process id, and the log folder is not swept even though its file carries a dead id. Signalling
  // process 1 may be refused for lack of permission, which also counts as running.
  const std::vector<std::string> kept = {
      "autosave.cvsession" + tmp(self), "sessions/Show.cvsession" + tmp(1), "notes.tmp",
      "logs/corvalune-engine.log" + tmp(dead), "sessions/Show.cvsession.x.3.tmp"};
  for (const auto& f : gone) spit(c / f, "partial");
  for (const auto& f : kept) spit(c / f, "keep");
  test::Replies replies;
  {
    auto files = spawn(c, replies.sink());
    files.flush();
  }
  std::vector<std::string> want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(temps_below(c), want);
}

// Starts the writer on the folder from version `first`; its rounds come through `out`.
pid_t start_writer(const fs::path& config, std::size_t first, int& out) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the writer, except for the copy that the dup2 action
  // puts on descriptor 3. This process closes its own write end after the start, so the writer's
  // death shows as end of file on `out`.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const std::string folder = config.string(), from = std::to_string(first);
  char* argv[] = {const_cast<char*>(CV_SESSION_WRITER), const_cast<char*>(folder.c_str()),
                  const_cast<char*>(from.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number and does not promise a usable pid on failure, so -1 is set
  // here for the caller to test.
  if (::posix_spawn(&pid, CV_SESSION_WRITER, &actions, nullptr, argv, environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out = fds[0];
  return pid;
}

// Waits (at most 60 s) for the writer's next finished round; false when it ended.
bool next_round(int out) {
  pollfd p{out, POLLIN, 0};
  // A timeout gives 0 and an error -1. When the writer has died, poll still returns 1 for the
  // hang-up, and the read below then gets no byte.
  if (::poll(&p, 1, 60000) != 1) return false;
  char c;
  return ::read(out, &c, 1) == 1;
}

// A writer killed at random moments while it saves a large session and the autosave: each
// file is always one whole version, and the next start leaves no temporary file behind.
TEST(KillLoop, EveryFileIsAlwaysOneWholeVersion) {
  TempFolder t;
  const fs::path config = t.path();
  std::vector<std::string> texts;
  for (const auto& v : test::kill_versions()) texts.push_back(*to_text(v));
  // Names the version a file matches exactly. A missing file reads as empty text, matches none and
  // so fails like a torn one.
  const auto whole = [&](const fs::path& file) -> std::optional<std::string> {
    const std::string text = slurp(file);
    for (std::size_t k = 0; k < texts.size(); ++k)
      if (text == texts[k]) return "v" + std::to_string(k);
    return std::nullopt;
  };

  std::mt19937 random(20261218);
  std::size_t temps_left = 0;
  std::set<std::string> seen;
  for (int round = 0; round < 50; ++round) {
    int out = -1;
    // The round number is the first version to save, so successive writers begin with versions 0,
    // 1, 2, 0 and so on.
    const pid_t pid = start_writer(config, static_cast<std::size_t>(round), out);
    ASSERT_GT(pid, 0);
    // One whole round first, to learn how long a round takes here; then the kill falls
    // anywhere inside the next one or two.
    const auto begun = std::chrono::steady_clock::now();
    const bool wrote = next_round(out);
    const auto round_time = std::chrono::steady_clock::now() - begun;
    if (wrote) {
      // If the first round took 40 ms, the kill comes between 0 and 80 ms later. That first round
      // includes the writer's start, so the range is generous.
      std::uniform_int_distribution<long long> at(0, 2 * round_time.count());
      std::this_thread::sleep_for(decltype(round_time)(at(random)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    // Checked only after the writer has been killed, reaped and its pipe closed, so a failure
    // leaves no process running.
    ASSERT_TRUE(wrote) << "the writer did not finish a round in round " << round;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself in round " << round;
    for (const auto& file : {config / "sessions/Show.cvsession", config / "autosave.cvsession"}) {
      const auto v = whole(file);
      ASSERT_TRUE(v) << file << " is not one whole version in round " << round;
      seen.insert(*v);
    }
    temps_left += temps_below(config).size();
  }
  // Recorded and not asserted: whether a kill falls inside a write is chance.
  RecordProperty("temporary_files_seen_after_kills", static_cast<int>(temps_left));
  // With a single version seen, the loop would not have shown that files are replaced at all.
  EXPECT_GE(seen.size(), 2u);

  test::Replies replies;
  auto files = spawn(config, replies.sink());
  files.flush();
  EXPECT_EQ(temps_below(config), std::vector<std::string>{});
  auto read_back = read(config / "sessions", "Show");
  ASSERT_TRUE(read_back) << read_back.error();
}

}  // namespace
}  // namespace engine::session
