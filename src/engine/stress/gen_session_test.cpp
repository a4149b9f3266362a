/*
 * Runs write_session against a fresh directory holding two small sessions, a template and a holder
 * of plug-ins, then reads the written file back. The tests cover the default console, the refusal
 * to replace a file, plug-ins with their own block length, and the failure texts. Every test
 * builds its arguments on the fixture's files, so the sessions that SetUp writes decide what the
 * results must contain.
 */
#include "src/engine/stress/gen_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/engine/session/store.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/serde/api.hpp"

namespace engine::stress {
namespace {

namespace fs = std::filesystem;

struct GenSession : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir = fs::temp_directory_path() /
          ("cv-gen-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An id can come round again, so leftovers of an earlier run are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // No strips at all, only a device and a block length, which the defaults test expects to find
    // again in the output.
    proto::MixerState t;
    t.device = proto::DeviceInfo{"alsa:desk", "Desk"};
    t.block_size = 128;
    write(dir / "template.cvs", *serde::to_text(proto::saved(t)));
    // One strip with two inserts; the template lacks both, so a plug-in is found only when
    // --plugins-from names this file.
    proto::MixerState with;
    proto::Strip holder;
    holder.inserts = {proto::InsertKind{proto::insert::Vst3{"/m.vst3", "F6-RTA Mono"}},
                      proto::InsertKind{proto::insert::Vst3{"/s.vst3", "Seventh Heaven"}}};
    with.strips.push_back(holder);
    write(dir / "plugins.cvs", *serde::to_text(proto::saved(with)));
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary: it is flushed and closed at the end of the statement, before
  // anything reads the file.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The common arguments, program name first, followed by the test's own.
  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> a{"corvalune", "--gen-session", (dir / "out.cvs").string(),
                               "--template", (dir / "template.cvs").string()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
};

TEST_F(GenSession, DefaultsReadBackAsTheSameConsole) {
  const auto done = write_session(args({}));
  ASSERT_TRUE(done) << done.error();
  // The defaults add up: 64 inputs, 4 groups, 16 auxes, 4 effects and 8 matrices make 96, which
  // leaves one for the master.
  EXPECT_NE(done->find("97 strips"), std::string::npos) << *done;
  const std::string text = read(dir / "out.cvs");
  // rfind from position 0 can match only at the very start, so this says the text does not begin
  // with that line.
  EXPECT_NE(text.rfind("// Corvalune protocol", 0), 0u);
  const auto back = session::parse_session(text, "out");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->strips.size(), 97u);
  EXPECT_EQ(back->layers.size(), 7u);
  EXPECT_EQ(back->block_size, 128u);
  EXPECT_EQ(back->device->id, "alsa:desk");
  for (const auto& s : back->strips) EXPECT_TRUE(s.inserts.empty());
  // Read a second time by the plain parser, to compare what the file holds with what loading it as
  // a session makes of it. Equal texts mean that loading changes nothing.
  const auto direct = serde::from_text<proto::MixerState>(text);
  ASSERT_TRUE(direct);
  const auto a = serde::to_text(proto::saved(*back), serde::Layout::Pretty);
  const auto b = serde::to_text(*direct, serde::Layout::Pretty);
  EXPECT_TRUE(*a == *b);  // compared whole: a failing EXPECT_EQ would diff 44 000 lines
}

TEST_F(GenSession, NeverReplacesWithoutForce) {
  ASSERT_TRUE(write_session(args({"--inputs", "8"})));
  const std::string first = read(dir / "out.cvs");
  // Another input count than the first time, so that a replaced file would differ in its bytes.
  const auto again = write_session(args({"--inputs", "16"}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (dir / "out.cvs").string() + " exists: --force to replace it");
  EXPECT_EQ(read(dir / "out.cvs"), first);
  ASSERT_TRUE(write_session(args({"--inputs", "16", "--force"})));
  EXPECT_NE(read(dir / "out.cvs"), first);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().extension(), ".cvs") << e.path();  // no temporary file left behind
}

TEST_F(GenSession, PlugInsAndTheirBlock) {
  // The template has no strips to take the plug-in from; the run must fail before it writes.
  auto failed = write_session(args({"--plugins", "3"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no F6-RTA Mono in the template");
  EXPECT_FALSE(fs::exists(dir / "out.cvs"));

  const auto done = write_session(args({"--plugins", "4", "--plugin-block", "512", "--plugins-from",
                                        (dir / "plugins.cvs").string(), "--silent-outs"}));
  ASSERT_TRUE(done) << done.error();
  const auto back = serde::from_text<proto::MixerState>(read(dir / "out.cvs"));
  ASSERT_TRUE(back);
  // Four plug-ins were asked for, so exactly four strips carry the block length, all of them
  // inputs by name.
  int blocked = 0;
  for (const auto& s : back->strips) {
    if (s.plugin_block) {
      ++blocked;
      EXPECT_EQ(*s.plugin_block, 512u);
      EXPECT_EQ(s.name.rfind("In ", 0), 0u) << s.name;
    }
    if (s.name == "Master") {
      EXPECT_EQ(s.fader_db, -90.0f);
    }
  }
  EXPECT_EQ(blocked, 4);

  // Without --force the next run would be refused over the file just written.
  fs::remove(dir / "out.cvs");
  ASSERT_TRUE(write_session(args({"--plugins", "4", "--plugin-block", "-1", "--plugins-from",
                                  (dir / "plugins.cvs").string()})));
  // The -1 does not fail the run; it leaves every strip without a plug-in block of its own.
  const auto unchanged = serde::from_text<proto::MixerState>(read(dir / "out.cvs"));
  for (const auto& s : unchanged->strips) EXPECT_FALSE(s.plugin_block) << s.name;
}

TEST_F(GenSession, Failures) {
  // In the order write_session gets to them: no target, no template, a template that can't be
  // opened. The texts are compared whole.
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"corvalune", "--gen-session"}, "--gen-session <file>"},
      {{"corvalune", "--gen-session", (dir / "x.cvs").string()}, "--template <a saved session>"},
      {{"corvalune", "--gen-session", (dir / "x.cvs").string(), "--template",
        (dir / "missing.cvs").string()},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = write_session(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.starts);
  }
  write(dir / "bad.cvs", "not a console");
  const std::vector<std::string> bad{"corvalune", "--gen-session", (dir / "x.cvs").string(),
                                     "--template", (dir / "bad.cvs").string()};
  const auto r = write_session(bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(':'), std::string::npos);  // "line:column: description"
  EXPECT_EQ(gen_session(std::vector<std::string>{"corvalune"}), 1);
  // Covers every failure above that named this target.
  EXPECT_FALSE(fs::exists(dir / "x.cvs"));
}

}  // namespace
}  // namespace engine::stress
