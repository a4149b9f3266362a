/*
 * Runs `walk` and `read_take` over directory trees written to disk for each test. `put` and
 * `put_take` build the trees, the fixture's `list` walks them from the top, and `names` flattens
 * the result so that order and kind can be compared as plain strings. The tests cover ordering and
 * depth, name conversion, the fields of a take's entry, and which sidecars are accepted.
 */
#include "src/engine/record/listing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "src/engine/record/testing/dir.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/serde/api.hpp"

namespace engine::record {
namespace {

namespace fs = std::filesystem;

// Creates missing parents, so one call makes a nested take. The temporary stream closes at the end
// of its statement, so the bytes are written out before the next step reads them.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// 96000 frames at 48000 per second make 2 seconds, the length a later test expects.
proto::Take a_take() {
  proto::Take t;
  t.name = "2026-12-18 05-40-01";
  t.started = "2026-12-18 05:40:01";
  t.rate = 48000;
  t.frames = 96000;
  t.open = true;
  t.markers = {{10, "verse"}};
  proto::TrackInfo a, b;
  a.file = "01 In 1.wav";
  b.file = "02 In 2.wav";
  t.tracks = {a, b};
  return t;
}

// Writes the sidecar only; the track files it names do not exist unless a test adds them.
void put_take(const fs::path& folder, const proto::Take& t) {
  put(folder / proto::kTakeSidecarFile, serde::to_text(t).value());
}

// Marks a folder with a trailing "/" and an unreadable take with " off", so one string shows name,
// kind and state.
std::vector<std::string> names(const std::vector<proto::TakeInfo>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name + (e.folder ? "/" : "") + (e.off ? " off" : ""));
  return out;
}

class Listing : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  // Starts with an empty prefix at depth 0, so names come out relative to `root`.
  std::vector<proto::TakeInfo> list(const fs::path& root) {
    std::vector<proto::TakeInfo> out;
    walk(root, "", 0, out);
    return out;
  }
  test::TestDir dir;
};

TEST_F(Listing, OrderDepthAndWhatIsNeverListed) {
  const fs::path r = dir / "recordings";
  EXPECT_TRUE(list(r).empty());  // missing
  fs::create_directories(r);
  EXPECT_TRUE(list(r).empty());  // empty

  proto::Take t = a_take();
  put_take(r / "alpha", t);
  put_take(r / "b", t);
  put_take(r / "A", t);
  // `zeta` has no sidecar of its own, so it is a folder and comes before the take `A` despite its
  // name.
  put_take(r / "zeta" / "inner", t);
  put_take(r / "2024" / "live" / "t", t);
  // Eight folders deep is listed; a take on the ninth level is not; one on the eighth is.
  fs::path deep = r;
  // The root's children are listed at depth 0, so `d8` is listed at depth 7, where the walk stops
  // descending. `t8` sits beside `d8` and is seen; `t9` lies inside it and is not.
  for (int i = 1; i <= 8; ++i) deep /= "d" + std::to_string(i);
  put_take(deep / "t9", t);
  put_take(deep.parent_path() / "t8", t);
  // Hidden names, a file, a link to a folder and a link to a take are never listed.
  put_take(r / ".hidden-take", t);
  fs::create_directories(r / ".hidden" / "x");
  put(r / "notes.txt", "x");
  fs::create_directory_symlink(r / "zeta", r / "link-to-folder");
  fs::create_directory_symlink(r / "alpha", r / "link-to-take");
  // A take's folders below it are never entered.
  put_take(r / "alpha" / "sub", t);
  // A sidecar that fails still makes a take (listed off).
  put(r / "broken" / proto::kTakeSidecarFile, "not a record");
  put_take(r / "broken" / "sub", t);

  EXPECT_EQ(names(list(r)),
            (std::vector<std::string>{"2024/", "2024/live/", "2024/live/t", "d1/", "d1/d2/",
                                      "d1/d2/d3/", "d1/d2/d3/d4/", "d1/d2/d3/d4/d5/",
                                      "d1/d2/d3/d4/d5/d6/", "d1/d2/d3/d4/d5/d6/d7/",
                                      "d1/d2/d3/d4/d5/d6/d7/d8/", "d1/d2/d3/d4/d5/d6/d7/t8",
                                      "zeta/", "zeta/inner", "A", "alpha", "b", "broken off"}));
}

TEST_F(Listing, EqualKeysKeepTheFolderOrderAndNamesAreMadeText) {
  const fs::path r = dir / "recordings";
  put_take(r / "Take", a_take());
  put_take(r / "take", a_take());
  put_take(r / "\xC3\x89t\xC3\xA9", a_take());  // sorts by its lower case, after "take"
  put_take(r / "bad\xFFname", a_take());
  std::vector<std::string> raw;
  // The order in which a directory is iterated is not fixed, so the expected order of the two
  // equal keys is taken from the disk. Only `Take` and `take` are four bytes long: the accented
  // name has 5 and the ill-formed one 8.
  for (const auto& e : fs::directory_iterator(r))
    if (e.path().filename().string().size() == 4) raw.push_back(e.path().filename().string());
  // Where the file system ignores case, both names would be one folder; stop before `raw[1]` is
  // used.
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(names(list(r)),
            (std::vector<std::string>{"bad\xEF\xBF\xBDname", raw[0], raw[1], "\xC3\x89t\xC3\xA9"}));
}

TEST_F(Listing, ATakesEntryCarriesItsSidecarAndTheBytesOfItsFiles) {
  const fs::path r = dir / "recordings";
  put_take(r / "2026" / "t", a_take());
  put(r / "2026" / "t" / "01 In 1.wav", std::string(1234, 'x'));  // the second file is missing
  const auto l = list(r);
  ASSERT_EQ(l.size(), 2u);
  // Entry 0 is the folder `2026`, which precedes its contents.
  const proto::TakeInfo& e = l[1];
  EXPECT_EQ(e.name, "2026/t");
  EXPECT_FALSE(e.folder);
  EXPECT_FALSE(e.off);
  EXPECT_EQ(e.started, "2026-12-18 05:40:01");
  EXPECT_EQ(e.seconds, 2.0f);
  EXPECT_EQ(e.tracks, a_take().tracks);
  // The existing file counts 1234 bytes and the missing one 0.
  EXPECT_EQ(e.bytes, 1234u);
  EXPECT_TRUE(e.open);
  EXPECT_EQ(e.rate, 48000u);
  EXPECT_EQ(e.markers, a_take().markers);
}

TEST_F(Listing, SidecarChecks) {
  const std::string good = serde::to_text(a_take()).value();
  // Pads with spaces after the record, which still parses, so the size alone decides the outcome.
  const auto padded = [&](std::size_t size) {
    std::string s = good;
    s.resize(size, ' ');
    return s;
  };
  // Changes the second track only, so a check that looked just at the first would not pass these
  // cases.
  const auto with_file = [](std::string file) {
    proto::Take t = a_take();
    t.tracks[1].file = std::move(file);
    return serde::to_text(t).value();
  };
  // Keeps the default rate of 0 beside a nonzero frame count, for the case below and the length
  // check at the end.
  proto::Take no_rate;
  no_rate.frames = 48000;
  // `reads` is the expected result of `read_take`, and its opposite is the expected `off` flag.
  struct Case {
    const char* what;
    std::string sidecar;
    bool reads;
  } cases[] = {
      {"exactly 4 MiB", padded(kMaxSidecarBytes), true},
      {"one byte more", padded(kMaxSidecarBytes + 1), false},
      {"an empty record", "()", true},
      {"a comment after the record", good + "\n// end\n", true},
      {"something after the record", good + " ()", false},
      {"a field given twice", "(rate: 1, rate: 2)", false},
      {"an unknown field", "(rate: 1, colour: \"red\")", true},
      {"not UTF-8", "(name: \"\xFF\")", false},
      {"rate 0", serde::to_text(no_rate).value(), true},
      {"upper-case ending", with_file("a.WAV"), true},
      {"another format", with_file("x.aif"), false},
      {"only the ending", with_file(".wav"), false},
      {"a slash", with_file("a/b.wav"), false},
      {"a colon", with_file("a:b.wav"), false},
      {"a backslash", with_file("a\\b.wav"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path r = dir / "recordings";
    // Clears the previous case, so the listing holds exactly one entry.
    fs::remove_all(r);
    put(r / "t" / proto::kTakeSidecarFile, c.sidecar);
    EXPECT_EQ(read_take(r / "t").has_value(), c.reads);
    const auto l = list(r);
    ASSERT_EQ(l.size(), 1u);
    // A refused sidecar must still be listed as a take, not dropped or shown as a folder.
    EXPECT_EQ(l[0].off, !c.reads);
    EXPECT_FALSE(l[0].folder);
  }
  // Seconds with a rate of 0 count the rate as 1.
  const fs::path r = dir / "recordings";
  fs::remove_all(r);
  put(r / "t" / proto::kTakeSidecarFile, serde::to_text(no_rate).value());
  // 48000 frames divided by a rate counted as 1 give 48000 seconds.
  EXPECT_EQ(list(r).at(0).seconds, 48000.0f);
  EXPECT_FALSE(read_take(dir / "nowhere").has_value());
}

}  // namespace
}  // namespace engine::record
