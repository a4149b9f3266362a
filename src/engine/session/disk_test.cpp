/*
 * Runs the real disk thread on a temporary folder and checks the replies it posts, the files it
 * leaves behind and what it logs. Most tests go through a Rig, whose hook records the saves that
 * reach the disk and can block or throw on a chosen job. Where batching matters, a ListStrips job
 * is held at a gate while further jobs pile up, so the thread then takes them in one batch.
 * Replies are collected after flush(), which returns once the earlier jobs are answered or its
 * wait runs out.
 */
#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/session/testing/session.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::session {
namespace {

using api::client::test::TempFolder;
using test::Gate;
using test::Replies;
using test::slurp;
using test::spit;

// The result points into the vector passed in, so a temporary would leave it dangling. This
// overload catches temporaries and makes them a compile error: the replies have to be kept in a
// variable first.
template <class R>
std::vector<const R*> of(const std::vector<Reply>&& replies) = delete;
template <class R>
std::vector<const R*> of(const std::vector<Reply>& replies) {
  std::vector<const R*> out;
  for (const auto& r : replies)
    if (const auto* p = std::get_if<R>(&r)) out.push_back(p);
  return out;
}

// Keeps the failure reports in posting order and skips every other kind of reply, so an empty
// result means nothing was reported as failed.
std::vector<std::string> texts(const std::vector<Reply>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) {
    if (const auto* w = std::get_if<reply::Warning>(&r)) out.push_back("warning: " + w->text);
    if (const auto* w = std::get_if<reply::SessionSaveFailed>(&r))
      out.push_back("not saved: " + w->text);
    if (const auto* w = std::get_if<reply::AutosaveFailed>(&r))
      out.push_back("autosave: " + w->text);
  }
  return out;
}

// The marker comes back as the name of strips[8]: marked(7) gives "v7". The tests tell one saved
// state from another by it.
proto::MixerState marked(std::uint32_t marker) {
  proto::MixerState s = test::big_session(2, marker, 16);
  return s;
}

// The offset 7 skips name, colon, space and opening quote to land on the v. In a text starting
// with name: "v3" the match is at 0 and the closing quote at 9, so 9 - 0 - 7 = 2 characters, "v3",
// are taken.
std::string first_name(const std::filesystem::path& file) {
  const auto text = slurp(file);
  const auto at = text.find("name: \"v");
  return at == std::string::npos ? std::string()
                                 : text.substr(at + 7, text.find('"', at + 7) - at - 7);
}

// files is declared last and so destroyed first: its destructor joins the thread while the gate,
// the replies and the hook's other targets still exist. The hook holds this, so a Rig has to stay
// where it was built.
struct Rig {
  TempFolder t;
  Replies replies;
  Gate gate;
  std::vector<std::string> seen;  // the saves the thread carried out, by file name
  std::mutex seen_m;
  // Called on the disk thread without a lock, so it has to be set before the first job is sent.
  std::function<void(const Io&)> extra;
  Files files =
      spawn(t.path(), replies.sink(), Hooks{[this](const Io& job) {
              // The hook runs after the superseded check, so a skipped save leaves no entry, while
              // one that later breaks down does.
              if (const auto* s = std::get_if<job::Save>(&job)) {
                std::lock_guard lock(seen_m);
                seen.push_back(s->path.filename().string() + "=" + s->state->strips[8].name);
              }
              // Comes last, so a hook that blocks or throws does so with the save already recorded
              // and the mutex released.
              if (extra) extra(job);
            }});
};

TEST(DiskThread, SupersededAutosavesWriteOnlyTheLastAndTheOtherSaveOnce) {
  Rig r;
  r.extra = [&](const Io& job) {
    if (std::holds_alternative<job::ListStrips>(job)) r.gate.pass();
  };
  r.files.send(job::ListStrips{});
  // Once the thread is held inside ListStrips its batch is already taken, and the jobs sent from
  // here on wait together for the next one.
  ASSERT_TRUE(r.gate.wait_reached());
  r.files.autosave(marked(1));
  r.files.autosave(marked(2));
  r.files.save("Gig", marked(7));  // Save, then ListSessions
  r.files.autosave(marked(3));
  r.gate.open();
  r.files.flush();
  const auto got = r.replies.take();
  EXPECT_EQ(of<reply::SessionSaved>(got).size(), 1u);
  EXPECT_EQ(of<reply::SessionsListed>(got).size(), 1u);
  EXPECT_TRUE(texts(got).empty());
  // v1 and v2 give way to v3, across the save of Gig and its listing, and Gig keeps its place
  // ahead of v3.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"Gig.cvsession=v7", "autosave.cvsession=v3"}));
  EXPECT_EQ(first_name(r.t.path() / "autosave.cvsession"), "v3");
  EXPECT_EQ(first_name(r.t.path() / "sessions/Gig.cvsession"), "v7");
  EXPECT_FALSE(std::filesystem::exists(r.t.path() / "sessions/autosave.cvsession"));
}

TEST(DiskThread, AJobThatReadsSessionsKeepsTheEarlierAutosave) {
  Rig r;
  r.extra = [&](const Io& job) {
    if (std::holds_alternative<job::ListStrips>(job)) r.gate.pass();
  };
  r.files.send(job::ListStrips{});
  ASSERT_TRUE(r.gate.wait_reached());
  r.files.autosave(marked(1));
  // Open reads a session file, so v1 may not be skipped across it.
  r.files.open("anything");
  r.files.autosave(marked(2));
  r.files.save("A", marked(3));
  r.files.save("A", marked(4));
  r.gate.open();
  r.files.flush();
  // v2 finds no later autosave and is written. The first save of A is passed over, since just a
  // listing lies between it and the second.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"autosave.cvsession=v1", "autosave.cvsession=v2",
                                              "A.cvsession=v4"}));
  const auto got = r.replies.take();
  EXPECT_EQ(of<reply::SessionLoaded>(got).size(), 1u);
  // Both lists after the two saves run, and the last one shows the file.
  const auto lists = of<reply::SessionsListed>(got);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[1]->sessions, (std::vector<proto::SessionEntry>{{"A", false}}));
}

TEST(DiskThread, ABreakdownIsReportedAndTheNextJobRuns) {
  engine::test::LogCapture logs;
  Rig r;
  r.extra = [&](const Io& job) {
    if (std::holds_alternative<job::Peek>(job)) throw std::runtime_error("boom");
    // Both the save of B and the autosave carry v9, so each shows its own kind of failure reply; C
    // carries v5 and goes through.
    if (const auto* s = std::get_if<job::Save>(&job); s && s->state->strips[8].name == "v9")
      throw std::logic_error("save broke");
  };
  r.files.peek("x");
  r.files.save("B", marked(9));
  r.files.autosave(marked(9));
  r.files.save("C", marked(5));
  r.files.flush();
  const auto got = r.replies.take();
  EXPECT_EQ(texts(got), (std::vector<std::string>{"warning: the session disk thread hit a bug",
                                                  "not saved: the session disk thread hit a bug",
                                                  "autosave: the session disk thread hit a bug"}));
  EXPECT_EQ(of<reply::SessionSaved>(got).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(r.t.path() / "sessions/C.cvsession"));
  EXPECT_TRUE(logs.logged("boom"));
}

TEST(DiskThread, FlushWithTheThreadGoneReturnsAtOnce) {
  engine::test::LogCapture logs;
  TempFolder t;
  Replies replies;
  Gate ended;
  auto files = spawn(t.path(), replies.sink(), Hooks{{}, [&] { ended.pass(); }});
  // Opened beforehand so that the ended hook reports in without being held.
  ended.open();
  replies.close();  // the owner's inbox is closed: the thread ends after its next reply
  files.send(job::ListSessions{});
  // The hook runs after the channel is stopped, so the flush below is sure to be refused rather
  // than queued.
  ASSERT_TRUE(ended.wait_reached());
  const auto start = std::chrono::steady_clock::now();
  files.flush();
  // The refused job takes its promise with it, which makes the future ready at once instead of at
  // the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kFlushWait);
  EXPECT_TRUE(logs.logged("session files: the disk thread is gone"));
  EXPECT_TRUE(logs.logged("session files: not flushed within 2s"));
}

TEST(DiskThread, FlushGivesUpAfterTwoSecondsOnAStuckThread) {
  engine::test::LogCapture logs;
  Rig r;
  r.extra = [&](const Io& job) {
    if (std::holds_alternative<job::ListStrips>(job)) r.gate.pass();
  };
  r.files.send(job::ListStrips{});
  ASSERT_TRUE(r.gate.wait_reached());
  const auto start = std::chrono::steady_clock::now();
  r.files.flush();
  const auto took = std::chrono::steady_clock::now() - start;
  // Without this the Rig's destructor would wait forever to join the held thread.
  r.gate.open();
  EXPECT_GE(took, kFlushWait);
  EXPECT_LT(took, kFlushWait + std::chrono::seconds(3));
  EXPECT_TRUE(logs.logged("session files: not flushed within 2s"));
}

TEST(DiskThread, WritesCreateFoldersOnlyForSessionsAndReportTheirFailuresApart) {
  Rig r;
  r.files.send(job::Write{r.t.path() / "engine.ron", "(a:1)"});
  // A plain Write makes no folders, so this one fails, while the named save below gets deep/er
  // made for it.
  r.files.send(job::Write{r.t.path() / "no/such/benchmark.ron", "(a:1)"});
  r.files.save("deep/er/Show", marked(1));
  r.files.flush();
  const auto got = r.replies.take();
  EXPECT_EQ(slurp(r.t.path() / "engine.ron"), "(a:1)");
  const auto t = texts(got);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].starts_with("warning: " + (r.t.path() / "no/such/benchmark.ron").string() +
                               " not saved: No such file or directory (os error 2)"))
      << t[0];
  EXPECT_TRUE(std::filesystem::exists(r.t.path() / "sessions/deep/er/Show.cvsession"));
  EXPECT_EQ(of<reply::SessionSaved>(got).size(), 1u);
}

TEST(DiskThread, ReadTargetTellsAMissingFileFromABrokenOne) {
  Rig r;
  spit(r.t.path() / "sessions/broken.cvsession", "// Corvalune protocol 223\n(strips: 5)");
  spit(r.t.path() / "sessions/good.cvsession", *to_text(marked(4)));
  PartialLoad ctx{42, {}};
  r.files.send(job::ReadTarget{"missing", ctx});
  r.files.send(job::ReadTarget{"broken", ctx});
  r.files.send(job::ReadTarget{"good", ctx});
  r.files.flush();
  const auto all = r.replies.take();
  const auto got = of<reply::PartialTargetRead>(all);
  ASSERT_EQ(got.size(), 3u);
  // The outer optional is empty for a missing file; for the broken one it is filled and the inner
  // result holds the error.
  EXPECT_FALSE(got[0]->target);
  EXPECT_EQ(got[0]->context.generation, 42u);
  ASSERT_TRUE(got[1]->target);
  EXPECT_FALSE(*got[1]->target);
  ASSERT_TRUE(got[2]->target && *got[2]->target);
  EXPECT_EQ((*got[2]->target)->strips[8].name, "v4");
  EXPECT_EQ((*got[2]->target)->session.name, "good");
}

TEST(DiskThread, StripFilesSetRecallAndPartialSaves) {
  Rig r;
  const auto big = test::big_session(2);
  proto::StripFile file;
  file.strip = big.strips[8];
  r.files.save_strip("Vox/Lead", file);
  r.files.read_strip("Vox/Lead", StripLoad{{}, true, proto::StripId{3}, 7});
  // A name that climbs out of the strips folder still gets its reply, with an error as the result.
  r.files.read_strip("../Lead", StripLoad{});
  // Queues the write, a listing and a peek, which accounts for the single SessionPeeked below.
  r.files.write_partial("Scene", marked(1));
  r.files.set_recall("Scene", RecallFade{250});
  r.files.set_recall("nothing", RecallFade{250});
  r.files.flush();
  const auto got = r.replies.take();
  const auto ready = of<reply::StripFileReady>(got);
  ASSERT_EQ(ready.size(), 2u);
  ASSERT_TRUE(ready[0]->result) << ready[0]->result.error();
  EXPECT_EQ(ready[0]->result->strip, file.strip);
  EXPECT_EQ(ready[0]->label, "Vox/Lead");
  EXPECT_EQ(ready[0]->context.generation, 7u);
  EXPECT_FALSE(ready[1]->result);
  const auto lists = of<reply::StripFilesListed>(got);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]->strip_files.size(), 2u);  // the folder and the file
  const auto peeked = of<reply::SessionPeeked>(got);
  ASSERT_EQ(peeked.size(), 1u);
  EXPECT_TRUE(peeked[0]->result);
  auto scene = read(r.t.path() / "sessions", "Scene");
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->recall_fade, 250u);
  const auto t = texts(got);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].starts_with("warning: nothing's recall fade not saved: ")) << t[0];
}

TEST(DiskThread, ARenameIsAnsweredOnlyOnceTheFileMoved) {
  Rig r;
  spit(r.t.path() / "sessions/Show.cvsession", "upper");
  spit(r.t.path() / "sessions/show.cvsession", "lower");
  spit(r.t.path() / "sessions/Gig.cvsession", "gig");
  // The two names differ only in case and both files exist, so the rename is refused and the
  // lower-case file keeps its text.
  r.files.rename("Show", "show");
  r.files.rename("Gig", "Tour/Gig");
  r.files.delete_("Show");
  r.files.delete_("Show");
  r.files.flush();
  const auto got = r.replies.take();
  const auto renamed = of<reply::SessionRenamed>(got);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]->old_name, "Gig");
  EXPECT_EQ(renamed[0]->new_name, "Tour/Gig");
  const auto t = texts(got);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "warning: Show not renamed: show already exists");
  EXPECT_EQ(t[1], "warning: Show not deleted: No such file or directory (os error 2)");
  EXPECT_EQ(slurp(r.t.path() / "sessions/show.cvsession"), "lower");
  const auto lists = of<reply::SessionsListed>(got);
  // Each rename and delete queues a listing whether or not it worked, which makes four; the last
  // shows the final state.
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[3]->sessions, (std::vector<proto::SessionEntry>{
                                    {"Tour", true}, {"Tour/Gig", false}, {"show", false}}));
}

TEST(DiskThread, AutosaveOffDropsAutosaves) {
  TempFolder t;
  spit(t.path() / "autosave.cvsession", "// Corvalune protocol 223\n" + std::string("()"));
  Replies replies;
  {
    auto files = spawn(t.path(), replies.sink());
    // The file changes after spawn() has chosen its path, so it is load_autosave() that meets the
    // new text and turns autosaves off.
    spit(files.autosave_path(), "// Corvalune protocol 230\n()");
    EXPECT_FALSE(files.load_autosave(false));
    EXPECT_TRUE(files.autosave_off());
    files.autosave(marked(1));
    files.flush();
  }
  // Leaving the block joined the thread, so no write can still be under way when the file is read.
  EXPECT_EQ(slurp(t.path() / "autosave.cvsession"), "// Corvalune protocol 230\n()");
}

}  // namespace
}  // namespace engine::session
