// The owner's start-up through the real session file service on a temporary folder, with
// faults injected where it reads the autosave: every way the autosave can be missing,
// unreadable, a newer build's or out of range ends in a running console.

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "src/engine/session/store.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/engine/testing/owner_harness.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::OwnerHarness;

// Binary mode leaves the bytes as they are, so a comparison with the text a test wrote is byte for
// byte. A file that can't be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on its way to disk before the owner starts.
void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A console of one strip, framed as a session file by this build.
std::string one_strip(float fader_db = -6.0f) {
  proto::MixerState s;
  proto::Strip strip;
  strip.id = proto::StripId{1};
  strip.name = "Kick";
  strip.fader_db = fader_db;
  s.strips.push_back(strip);
  s.channel_list.push_back(strip.id);
  // One past the only id in use, so a strip added later can't take id 1 again.
  s.next_id = 2;
  return *session::to_text(s);
}

std::vector<fs::path> set_aside(const fs::path& config) {
  std::vector<fs::path> out;
  // With an error code, a folder that doesn't exist gives an empty list instead of an exception.
  // The order of the entries is not defined.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(config / "sessions" / "Recovered", ec))
    out.push_back(e.path());
  return out;
}

struct Recovery : ::testing::Test {
  fs::path dir;
  fs::path main_file;
  // Runs on through every start of one test: a second start's first read is not number 1 again.
  std::atomic<int> reads{0};
  std::vector<std::chrono::milliseconds> pauses;
  test::LogCapture logs;

  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so it needs a buffer of its own that it
    // may change.
    std::string pattern = (fs::temp_directory_path() / "cv-recovery-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    main_file = dir / "autosave.cvsession";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Starts the owner; reads numbered in `failing` fail with EIO.
  std::unique_ptr<OwnerHarness> start(std::set<int> failing = {}, bool safe = false) {
    OwnerHarness::Options o;
    o.config_dir = dir;
    o.safe = safe;
    // `failing` is copied because the hook outlives this call. `this` is not: the harness must end
    // before the fixture, as a local of the test body does.
    o.disk_hooks.read_fault = [this, failing](const fs::path&) -> std::optional<int> {
      // Counts before it looks, so the first read is number 1: {1} fails only that one, {1, 2}
      // also the one after it.
      if (failing.contains(++reads)) return EIO;
      return std::nullopt;
    };
    // Notes the wait and returns at once, so a test can check its length without spending it.
    o.disk_hooks.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return std::make_unique<OwnerHarness>(std::move(o));
  }
};

TEST_F(Recovery, MissingStartsEmptyAndSaysNothing) {
  auto h = start();
  EXPECT_TRUE(h->state().strips.empty());
  EXPECT_FALSE(logs.logged("autosave"));
  EXPECT_TRUE(set_aside(dir).empty());
}

TEST_F(Recovery, ATransientFailureIsReadAgainAfter200ms) {
  put(main_file, one_strip());
  auto h = start({1});
  // Comparing the whole list also fails on a second pause or on none.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{200ms});
  ASSERT_EQ(h->state().strips.size(), 1u);
  EXPECT_EQ(h->state().strips[0].name, "Kick");
  EXPECT_TRUE(logs.logged("restored the last state from the autosave strips=1"));
}

TEST_F(Recovery, UnreadableTwiceIsSetAside) {
  const std::string text = one_strip();
  put(main_file, text);
  auto h = start({1, 2});
  EXPECT_TRUE(h->state().strips.empty());
  const auto kept = set_aside(dir);
  ASSERT_EQ(kept.size(), 1u);
  // Both counted reads failed, so the kept bytes can't come from text they returned.
  EXPECT_EQ(slurp(kept[0]), text);
  EXPECT_FALSE(fs::exists(main_file));
  EXPECT_TRUE(logs.logged("autosave unreadable (Input/output error"));
}

TEST_F(Recovery, ASyntaxErrorIsSetAsideWithItsPlace) {
  // The header names this build's own protocol, so the doubled comma on the fourth line is what
  // stops the reading.
  put(main_file, "// Corvalune protocol 223\n(\n  strips: [\n    {id: 1,,}\n");
  auto h = start();
  EXPECT_TRUE(h->state().strips.empty());
  EXPECT_EQ(set_aside(dir).size(), 1u);
  EXPECT_TRUE(logs.logged("autosave unreadable ("));
  // The reason names where the text went wrong, as line:column.
  const std::regex placed(R"(autosave unreadable \(.*\b[0-9]+:[0-9]+\b.*\): kept as )");
  bool found = false;
  for (const auto& m : logs.messages()) found = found || std::regex_search(m, placed);
  EXPECT_TRUE(found) << ::testing::PrintToString(logs.messages());
}

TEST_F(Recovery, ANewerBuildsMainFileIsLeftAndTheFallbackUsed) {
  const std::string newer = "// Corvalune protocol 224\n(strips: [])\n";
  put(main_file, newer);
  auto h = start();
  // The fallback's name carries this build's protocol number. No such file exists yet, hence the
  // empty console.
  EXPECT_EQ(h->files()->autosave_path(), dir / "autosave.v223.cvsession");
  EXPECT_TRUE(h->state().strips.empty());
  EXPECT_TRUE(logs.logged("the autosave is a newer build's"));
  // Subscribers are told, and this build autosaves beside the main file.
  auto sub = h->subscribe();
  ASSERT_TRUE(sub.notice);
  EXPECT_NE(sub.notice->find("(protocol 224, this one 223)"), std::string::npos);
  h->command(R"({"AddStrip":"Mono"})");
  // Gives the autosave time to come due; the flush comes before the files are compared.
  h->run_for(1500ms);
  h->files()->flush();
  EXPECT_EQ(slurp(main_file), newer);
  EXPECT_TRUE(fs::exists(dir / "autosave.v223.cvsession"));
}

TEST_F(Recovery, ANewerBuildsChosenFileTurnsTheAutosaveOff) {
  const std::string newer = "// Corvalune protocol 224\n(strips: [])\n";
  put(main_file, newer);
  // With the fallback newer too, neither name may be written: both must keep their bytes, and
  // nothing is set aside.
  put(dir / "autosave.v223.cvsession", newer);
  auto h = start();
  EXPECT_TRUE(h->files()->autosave_off());
  EXPECT_TRUE(logs.logged("made by a newer Corvalune (protocol 224, this one 223)"));
  h->command(R"({"AddStrip":"Mono"})");
  h->run_for(1500ms);
  h->files()->flush();
  EXPECT_EQ(slurp(main_file), newer);
  EXPECT_EQ(slurp(dir / "autosave.v223.cvsession"), newer);
  EXPECT_TRUE(set_aside(dir).empty());
}

TEST_F(Recovery, OutOfRangeValuesAreMadeSafe) {
  put(main_file, one_strip(1000.0f));
  auto h = start();
  ASSERT_EQ(h->state().strips.size(), 1u);
  // The strip is repaired, not dropped. The test asks only for a fader below 1000 dB and leaves
  // the exact limit open.
  EXPECT_LT(h->state().strips[0].fader_db, 1000.0f);
  EXPECT_TRUE(logs.logged("autosave had values out of range: made safe fixed="));
}

TEST_F(Recovery, ASafeStartSetsTheAutosaveAsideAndCapsThreads) {
  const std::string text = one_strip();
  put(main_file, text);
  // No read is made to fail and the file is sound: the safe flag alone sends it aside.
  auto h = start({}, true);
  EXPECT_TRUE(h->state().strips.empty());
  // An explicit 0, which differs from an optional left unset.
  EXPECT_EQ(h->state().engine_threads, std::optional<std::uint8_t>(0));
  EXPECT_EQ(h->state().plugin_processes, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(h->state().intel_plugins);
  const auto kept = set_aside(dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), text);
  EXPECT_TRUE(logs.logged("set aside after repeated crashes: kept as"));
}

TEST_F(Recovery, SetAsidesWithinOneMinuteNeverOverwrite) {
  for (int i = 0; i < 4; ++i) {
    // The faders run from 0 down to -3 dB, so the four texts differ and an overwritten one would
    // be missing from the set below.
    put(main_file, one_strip(-static_cast<float>(i)));
    auto h = start({}, true);
  }
  const auto kept = set_aside(dir);
  ASSERT_EQ(kept.size(), 4u);
  std::set<std::string> texts;
  for (const auto& k : kept) texts.insert(slurp(k));
  EXPECT_EQ(texts.size(), 4u);
}

}  // namespace
}  // namespace engine
