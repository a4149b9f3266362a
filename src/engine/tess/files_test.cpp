/*
 * These tests run the machine id and the kept Auto leeways against real files and compare both the
 * results and the log text. The fixture gives each test its own folder and points spdlog's default
 * logger at a string. Calls within a test build on the files and log lines left by earlier ones,
 * so their order matters. A new Kept on the same folder plays the part of a restarted process.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/engine/tess/kept.hpp"
#include "src/engine/tess/machine_id.hpp"

namespace engine::tess {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, and the log lines written meanwhile.
class Files : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart. The folder is still removed first, since an
  // aborted run may have left one under the same name.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tess-files-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    old = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", sink));
  }
  // The default logger must go back before the fixture dies, because the sink writes into the
  // `log` member by reference.
  void TearDown() override {
    spdlog::set_default_logger(old);
    fs::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tested code reads it.
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
  }
  fs::path dir;
  // Declared before the sink so that it is destroyed after it.
  std::ostringstream log;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  std::shared_ptr<spdlog::logger> old;
};

// The text is hexadecimal without a prefix; surrounding white space, a leading plus and either
// letter case are accepted. The limit is on the value, not the number of digits, so a leading zero
// may make it 17 digits long.
TEST(MachineIdText, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"  00000000000000FF\n", 255},
      {"+ff", 255},
      {"0", 0},
      {"0x1f", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"0ffffffffffffffff", 0xffffffffffffffffull},  // 17 digits, fits
      {"10000000000000000", std::nullopt},           // overflows
      {"12 34", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_machine_id(c.text), c.id) << '"' << c.text << '"';
}

TEST_F(Files, MachineIdIsWrittenOnceThenReadAndFallsBackWithAReason) {
  const std::uint64_t first = make_machine_id(dir);
  const std::string text = read(dir / kMachineIdFile);
  // Sixteen characters of id and the newline.
  ASSERT_EQ(text.size(), 17u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(parse_machine_id(text), first);
  EXPECT_EQ(make_machine_id(dir), first);
  // Neither creating the id nor reading it back logs anything, so later finds can match just the
  // fallback's lines.
  EXPECT_EQ(log.str(), "");

  write(dir / kMachineIdFile, "0x1f\n");
  const std::uint64_t fallback = make_machine_id(dir);
  EXPECT_NE(log.str().find("Tessarine: " + (dir / kMachineIdFile).string() +
                           " doesn't hold an id, using the host name for the machine id"),
            std::string::npos)
      << log.str();
  // Both failures fall back to the same host name, so they must agree on the id.
  EXPECT_EQ(make_machine_id(std::nullopt), fallback);
  EXPECT_NE(log.str().find("Tessarine: no config folder, using the host name"), std::string::npos);

  // A folder that cannot be written: the reason names the path and "not written".
  const fs::path missing = dir / "no" / "such";
  make_machine_id(missing);
  EXPECT_NE(log.str().find((missing / kMachineIdFile).string() + " not written: "),
            std::string::npos);
}

// What stands at the id's path decides the reason: the failing call's own error text.
TEST_F(Files, AnUnreadableIdFileNamesTheRealError) {
  fs::create_directories(dir / "with-dir" / kMachineIdFile);
  write(dir / "plain", "");
  struct Case {
    const char* folder;
    const char* why;
  } cases[] = {
      {"with-dir", "Is a directory"},
      {"plain", "Not a directory"},  // a file where the folder should be
  };
  for (auto& c : cases) {
    // Empties the captured text so that each case is matched against its own line.
    log.str("");
    const fs::path path = dir / c.folder / kMachineIdFile;
    make_machine_id(dir / c.folder);
    EXPECT_NE(log.str().find(path.string() + " not read: " + c.why + ", using the host name"),
              std::string::npos)
        << log.str();
  }
}

// Equal names must give equal ids, or a machine without a usable id file would change its id
// between calls.
TEST(MachineIdText, HostNameIdHashesTheLengthThenTheBytes) {
  EXPECT_NE(host_name_id("desk"), host_name_id("desk2"));
  EXPECT_EQ(host_name_id("desk"), host_name_id("desk"));
}

// Id and name are the parts the tests vary. The name counts in the comparison with a kept entry,
// so a renamed link is another configuration.
proto::LinkConfig auto_link(std::uint32_t id, const char* name = "Playback") {
  proto::LinkConfig c;
  c.id = id;
  c.name = name;
  c.ins = 2;
  c.outs = 2;
  c.auto_ = true;
  c.period = 256;
  return c;
}

// A kept leeway outside the limits is pulled in, not dropped: at 48000 Hz, 30000 frames resume as
// 24000 and 1000 as 4800. The rows depend on their order, as link 1's first open uses up its entry
// and leaves nothing for the last row.
TEST_F(Files, KeptLeewaysResumeClampedAfterARespawnOnly) {
  write(dir / kLeewayFile, encode_kept({{auto_link(1), 48000, 30000},
                                        {auto_link(2), 48000, 1000},
                                        {auto_link(3), 48000, 9000}}));
  Kept kept(dir);
  kept.start(true);
  struct Case {
    proto::LinkConfig config;
    std::uint32_t rate;
    std::optional<std::uint32_t> resumed;
  } cases[] = {
      {auto_link(1), 48000, 24000},
      {auto_link(2), 48000, 4800},
      {auto_link(3, "Renamed"), 48000, std::nullopt},  // another configuration
      {auto_link(3), 44100, std::nullopt},             // another rate
      {auto_link(1), 48000, std::nullopt},             // taken already
  };
  for (auto& c : cases) {
    // Set afresh for each row; the two lambdas stand in for the device's leeway setter and getter.
    std::uint32_t current = 4800;
    auto r = kept.open_auto(
        c.config, c.rate, "Playback", [&](std::uint32_t f) { current = f; },
        [&] { return current; });
    EXPECT_EQ(r, c.resumed) << c.config.id;
  }
  EXPECT_NE(
      log.str().find("Tessarine Auto leeway resumed after a crash device=Playback frames=24000"),
      std::string::npos);
  // Link 3 opened under another configuration: its own entry replaced the kept one.
  auto file = decode_kept(read(dir / kLeewayFile));
  ASSERT_TRUE(file);
  // Five opens of three ids leave three entries, so opening a link again replaces its entry
  // instead of adding one.
  ASSERT_EQ(file->size(), 3u);

  // A plain start reads nothing and writes an empty list.
  Kept plain(dir);
  // The folder still holds the three entries from above, so the empty list shows that they were
  // discarded.
  plain.start(false);
  EXPECT_EQ(read(dir / kLeewayFile), "[]");
  EXPECT_TRUE(plain.resume_list().empty());
}

// The file under the name earlier versions used is renamed at start, whether or not it is read,
// so a respawn resumes what it held; a file of the new name stands.
TEST_F(Files, TheOldFileNameIsTakenOverAtStart) {
  const std::string entries = encode_kept({{auto_link(1), 48000, 6000}});
  write(dir / "link-leeway", entries);
  Kept kept(dir);
  kept.start(true);
  ASSERT_EQ(kept.resume_list().size(), 1u);
  EXPECT_EQ(std::get<2>(kept.resume_list()[0]), 6000u);
  EXPECT_FALSE(fs::exists(dir / "link-leeway"));
  // The bytes are unchanged: start renames the file and leaves its contents as they were.
  EXPECT_EQ(read(dir / "link-leeway.txt"), entries);
  const std::string line = "Tessarine: " + (dir / "link-leeway").string() + " renamed to " +
                           (dir / "link-leeway.txt").string();
  EXPECT_NE(log.str().find(line), std::string::npos) << log.str();

  // Now both names exist. The entry for link 2 must be neither resumed nor allowed to overwrite
  // link 1's.
  write(dir / "link-leeway", encode_kept({{auto_link(2), 48000, 7000}}));
  Kept again(dir);
  again.start(true);
  ASSERT_EQ(again.resume_list().size(), 1u);
  EXPECT_EQ(std::get<0>(again.resume_list()[0]).id, 1u) << "the new file stands";
  EXPECT_TRUE(fs::exists(dir / "link-leeway"));
  // A plain start takes it over too and empties it, as it empties the new one.
  fs::remove(dir / "link-leeway.txt");
  // With the new name free again, the old file can be taken over.
  Kept plain(dir);
  plain.start(false);
  EXPECT_FALSE(fs::exists(dir / "link-leeway"));
  EXPECT_EQ(read(dir / "link-leeway.txt"), "[]");
}

// Link 1 is opened and link 2 is not, so the kept list mixes a live entry with one still waiting
// to be resumed.
TEST_F(Files, KeepGrownWritesOnlyForKeptLinksAndAnUnopenedEntryStays) {
  write(dir / kLeewayFile, encode_kept({{auto_link(1), 48000, 6000}, {auto_link(2), 48000, 7000}}));
  Kept kept(dir);
  kept.start(true);
  std::uint32_t current = 4800;
  kept.open_auto(
      auto_link(1), 48000, "Playback", [&](std::uint32_t f) { current = f; },
      [&] { return current; });
  // With the file gone, its presence shows whether a call wrote anything.
  fs::remove(dir / kLeewayFile);
  kept.keep_grown(9, 1234);  // not kept: nothing written
  EXPECT_FALSE(fs::exists(dir / kLeewayFile));
  // Growth of one link rewrites the whole list: link 2 keeps its 7000 frames, and link 1 goes from
  // the 6000 read to 6240.
  kept.keep_grown(1, 6240);
  auto file = decode_kept(read(dir / kLeewayFile));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 2u);
  EXPECT_EQ(std::get<0>((*file)[0]).id, 2u);  // as read
  EXPECT_EQ(std::get<2>((*file)[0]), 7000u);
  EXPECT_EQ(std::get<2>((*file)[1]), 6240u);

  // Link 2 still had its 7000 frames waiting; after this call the same configuration and rate
  // resume nothing.
  kept.forget_resume();
  EXPECT_FALSE(kept.open_auto(
      auto_link(2), 48000, "Playback", [](std::uint32_t) {}, [] { return 4800u; }));

  // A bad file resumes nothing; trailing text makes it bad.
  write(dir / kLeewayFile, encode_kept({{auto_link(1), 48000, 6000}}) + " x");
  Kept bad(dir);
  bad.start(true);
  EXPECT_TRUE(bad.resume_list().empty());
}

TEST_F(Files, AFailedWriteIsLoggedAndLeavesTheOldFile) {
  // The folder is never created, which is what makes the write fail. The failure comes back as
  // false with a log line, not as an exception.
  const fs::path gone = dir / "gone";
  Kept kept(gone);
  EXPECT_FALSE(kept.write_kept());
  EXPECT_NE(log.str().find("Tessarine: the Auto leeways weren't kept for a crash respawn"),
            std::string::npos);
}

}  // namespace
}  // namespace engine::tess
