/*
 * Exercises the session store against real files: header parsing, text framing, reading with
 * repair, tree listings, renaming, deleting and name checks. Tests that need the disk lay files
 * out in their own TempFolder, call the store, then compare the answer, the error text or the
 * state of the folder afterwards, so no test depends on files of another. Listings and whole trees
 * are flattened into strings, which lets one comparison cover content and order together. Errors
 * are mostly matched by a part of their text, so the wording around that part can change freely.
 */
#include "src/engine/session/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "src/engine/session/testing/session.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/serde/api.hpp"

namespace engine::session {
namespace {

using api::client::test::TempFolder;
using test::slurp;
using test::spit;

// Keeps the order of the list, so comparing the text also checks the sorting. Each entry ends in a
// space, which lets a search such as "/in " match only a complete name.
std::string entries(const std::vector<proto::SessionEntry>& list) {
  std::string out;
  for (const auto& e : list) out += (e.folder ? "[" + e.path + "] " : e.path + " ");
  return out;
}

// Puts any header in front of a serialized state, including none or a malformed one, which to_text
// could not produce. No line break is added between them: the header has to bring its own.
std::string session_text(std::string_view header, const proto::MixerState& s = {}) {
  return std::string(header) + *serde::to_text(s);
}

// The accepted cases show what is tolerated: extra spaces, a plus sign, a carriage return, and a
// header without a line feed. The number must fit 32 bits, so 4294967296, one past the largest
// value, gives none instead of wrapping to 0. A header that is not on the first line does not
// count.
TEST(MadeBy, ReadsOnlyAWellFormedHeaderLine) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"// Corvalune protocol 223\n()", 223},
      {"// Corvalune protocol 12", 12},
      {"// Corvalune protocol  +224 \r\n()", 224},
      {"// Corvalune protocol 223\r\n", 223},
      {"// Corvalune protocol abc\n", std::nullopt},
      {"// Corvalune protocol -1\n", std::nullopt},
      {"// Corvalune protocol 4294967296\n", std::nullopt},
      {"// Corvalune protocol \n", std::nullopt},
      {"//Corvalune protocol 223\n", std::nullopt},
      {"// Corvalune protocol 2 23\n", std::nullopt},
      {"(\n)\n// Corvalune protocol 223", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(made_by(c.text), c.want) << c.text;
}

TEST(DirUnder, StaysInsideTheFolderWhateverTheSlashes) {
  EXPECT_EQ(dir_under("/s", "a/b"), std::filesystem::path("/s/a/b"));
  // Joining "/s" with an absolute path through the filesystem library's own operator would drop
  // "/s" and give "/abs//x/". The expected result keeps the folder in front and ignores leading,
  // doubled and trailing slashes.
  EXPECT_EQ(dir_under("/s", "/abs//x/"), std::filesystem::path("/s/abs/x"));
  EXPECT_EQ(dir_under("/s", ""), std::filesystem::path("/s"));
}

TEST(ToText, FramesTheRecordBehindTheHeaderWithoutAFinalLineFeed) {
  const auto text = to_text(proto::MixerState{});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("// Corvalune protocol 223\n(\n"));
  EXPECT_EQ(text->back(), ')');
  EXPECT_EQ(made_by(*text), 223u);
}

TEST(Read, ChecksTheProtocolReadsRepairsAndNamesTheSession) {
  TempFolder t;
  const auto dir = t.path();
  proto::MixerState s;
  // Both values are saved so that they must not survive: read clears the dirty mark and takes the
  // name from the path it was asked for, not from the text.
  s.session.dirty = true;
  s.session.name = "elsewhere";
  spit(dir / "new.cvsession", session_text("// Corvalune protocol 224\n", s));
  spit(dir / "old.cvsession", session_text("// Corvalune protocol 12\n", s));
  spit(dir / "bare.cvsession", session_text("", s));
  spit(dir / "odd.cvsession", session_text("// Corvalune protocol x\n", s));
  spit(dir / "bad.cvsession", "// Corvalune protocol 223\n(\n  strips: [,\n");
  spit(dir / "f/deep.cvsession", session_text("// Corvalune protocol 223\r\n", s));

  // Protocol 224 is one above this build's 223 and is refused, although the record behind the
  // header is the same one that reads well under the other headers.
  EXPECT_EQ(read(dir, "new").error(),
            "made by a newer Corvalune (protocol 224, this one 223): open it with that build");
  // Error 2 is ENOENT: a missing file reports the system's reason.
  EXPECT_NE(read(dir, "missing").error().find("(os error 2)"), std::string::npos);
  // Only the first character of the parse error is fixed, a digit. The cast is needed because
  // isdigit is undefined for negative char values.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(read(dir, "bad").error()[0])))
      << read(dir, "bad").error();
  // An older protocol, no header at all and a header without a readable number are all accepted;
  // only a number that is too high stops a read. The name of a session in a sub-folder keeps its
  // folder, as in "f/deep".
  for (const char* name : {"old", "bare", "odd", "f/deep"}) {
    auto r = read(dir, name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(r->session.name, name);
    EXPECT_FALSE(r->session.dirty);
    EXPECT_FALSE(r->layers.empty()) << "defaults filled";
  }
}

TEST(Read, LogsHowManyValuesTheRepairFixed) {
  TempFolder t;
  proto::MixerState s = test::big_session(4);
  // big_session puts its eight buses before the channels, so index 4 is "Bus 5" and not a channel.
  // The text is written with the excessive level, which leaves the correction to read.
  s.strips[4].fader_db = 1e9f;
  s.session.dirty = true;
  spit(t.path() / "hot.cvsession", *to_text(s));
  engine::test::LogCapture logs;
  auto r = read(t.path(), "hot");
  ASSERT_TRUE(r) << r.error();
  // The expected text stops at "fixed=", so the number of repaired values is not pinned.
  EXPECT_TRUE(logs.logged("session had values out of range: made safe session=hot fixed="));
  EXPECT_LT(r->strips[4].fader_db, 100.0f);
  EXPECT_FALSE(r->session.dirty);
}

TEST(Listing, ShowsTheTreeDepthFirstFoldersBeforeFilesInCaseInsensitiveOrder) {
  TempFolder t;
  const auto dir = t.path();
  spit(dir / "b.cvsession", "");
  spit(dir / "A.cvsession", "");
  spit(dir / "z/x.cvsession", "");
  std::filesystem::create_directories(dir / "C");
  spit(dir / ".hidden.cvsession", "");
  spit(dir / "shout.CVSESSION", "");
  spit(dir / "notes.txt", "");
  spit(dir / "b.cvsession.123.4.tmp", "");
  // Folder z is followed at once by its content, before the files of the top level, and the empty
  // folder C is listed too. Left out are the hidden file, the extension in capitals, the foreign
  // extension and the temporary file, whose name contains ".cvsession" but does not end in it.
  EXPECT_EQ(entries(list_tree(dir, kSessionExt)), "[C] [z] z/x A b ");
}

TEST(Listing, ListsEightFoldersDeepAndNoDeeper) {
  TempFolder t;
  // The file inside the eighth folder must appear. The ninth folder must be missing as an entry of
  // its own as well as its file, hence the search for "/9" alone.
  std::string eight = "1/2/3/4/5/6/7/8";
  spit(dir_under(t.path(), eight + "/in.cvsession"), "");
  spit(dir_under(t.path(), eight + "/9/out.cvsession"), "");
  const auto list = list_tree(t.path(), kSessionExt);
  const std::string text = entries(list);
  EXPECT_NE(text.find(eight + "/in "), std::string::npos) << text;
  EXPECT_EQ(text.find("/9"), std::string::npos) << text;
}

TEST(Listing, StripFilesComeWithoutTheirSettingsAndBrokenOnesWithTheirError) {
  TempFolder t;
  const auto big = test::big_session(2);
  proto::StripFile file;
  // Index 8 is the first channel, because the eight buses come first. It carries the plug-in that
  // plugin_states[0] belongs to, so strip, insert and blob fit together.
  file.strip = big.strips[8];
  file.states.emplace_back(0, big.strips[8].inserts[0].value(), big.plugin_states[0].blob);
  spit(t.path() / "good.cvstrip", *to_text(file));
  spit(t.path() / "broken.cvstrip", "// Corvalune protocol 223\n(strip: 4");
  std::filesystem::create_directories(t.path() / "Vocals");
  engine::test::LogCapture logs;
  const auto list = list_strips(t.path());
  // A broken file still gets an entry, with an error in place of its content, so one bad file does
  // not hide the others. The folder comes first, then the files by name.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "Vocals");
  EXPECT_TRUE(list[0].is_folder());
  EXPECT_EQ(list[1].path, "broken");
  EXPECT_FALSE(list[1].file);
  ASSERT_TRUE(list[1].error);
  EXPECT_TRUE(logs.logged("strip file broken can't be read: "));
  EXPECT_EQ(list[2].path, "good");
  ASSERT_TRUE(list[2].file);
  // The third member of a state is the plug-in's blob, written with 2048 bytes. The listing
  // returns the state entry but leaves its component bytes empty, while the strip itself comes
  // back whole.
  EXPECT_TRUE(std::get<2>(list[2].file->states.at(0)).component.empty());
  EXPECT_EQ(list[2].file->strip, file.strip);
}

// A listing with a cache equals one without, after every change: a rewrite of the same size,
// a file gone, a broken file (read and logged again each time).
TEST(Listing, ACachedListingSeesEveryChange) {
  TempFolder t;
  const auto big = test::big_session(2);
  proto::StripFile file;
  file.strip = big.strips[8];
  // Changes nothing but the name, so names of equal length give files of equal size.
  const auto with_name = [&](const std::string& name) {
    proto::StripFile f = file;
    f.strip.name = name;
    return *to_text(f);
  };
  spit(t.path() / "a.cvstrip", with_name("Kick"));
  spit(t.path() / "Drums" / "b.cvstrip", with_name("Snare"));
  spit(t.path() / "broken.cvstrip", "// Corvalune protocol 223\n(strip: 4");
  StripListCache cache;
  // Lists with the cache first and checks the log at once: the listing without a cache logs the
  // broken file too, and would hide a cached one that stayed silent.
  const auto same = [&](const char* when) {
    engine::test::LogCapture logs;
    const auto cached = list_strips(t.path(), &cache);
    EXPECT_TRUE(logs.logged("strip file broken can't be read: ")) << when;
    EXPECT_EQ(cached, list_strips(t.path())) << when;
    return cached;
  };
  same("first");
  EXPECT_EQ(cache.files.size(), 2u) << "the broken file is not kept";
  EXPECT_EQ(same("unchanged").size(), 4u);  // the folder, its file, the two at the top
  // The size does not change, so a cache that compared sizes alone would still answer "Kick".
  spit(t.path() / "a.cvstrip", with_name("Tom1"));  // the same size as "Kick"
  auto list = same("rewritten");
  const auto a = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.path == "a"; });
  ASSERT_NE(a, list.end());
  ASSERT_TRUE(a->file);
  EXPECT_EQ(a->file->strip.name, "Tom1");
  std::filesystem::remove(t.path() / "Drums" / "b.cvstrip");
  same("removed");
  // Only a.cvstrip remains: b.cvstrip was removed and the broken file was never kept.
  EXPECT_EQ(cache.files.size(), 1u) << "a file gone leaves the cache";
}

// The folder tree as a text: every entry below `root`, one per line, files with their text.
std::string state_of(const std::filesystem::path& root) {
  std::string out;
  // tree_of returns a sorted map, so equal trees give equal texts whatever order the disk lists
  // them in.
  for (const auto& [k, v] : test::tree_of(root)) out += k + "=" + v + "\n";
  return out;
}

TEST(RenameDelete, TableOfMovesAndRemovals) {
  struct Case {
    const char* what;
    std::vector<std::string> files;    // relative paths made before, with their name as text
    std::vector<std::string> folders;  // folders made before
    bool rename;                       // else delete
    const char* from;
    const char* to;
    std::string error;               // empty: succeeds; else a part of the answer
    std::vector<std::string> after;  // paths that must exist afterwards
    std::vector<std::string> gone;   // paths that must not
  };
  // A few cases rest on less visible rules. A session and a folder may not end up with the same
  // name through a rename, although "b.cvsession" and "b" differ on disk. A folder that holds only
  // desktop litter counts as empty, while one with a session fails with error 39, ENOTEMPTY on
  // Linux. Names that differ only in case are two files, so the table needs a case-sensitive file
  // system.
  const std::vector<Case> cases = {
      {"file",
       {"Show.cvsession"},
       {},
       true,
       "Show",
       "Gig",
       "",
       {"Gig.cvsession"},
       {"Show.cvsession"}},
      {"into a new folder",
       {"Show.cvsession"},
       {},
       true,
       "Show",
       "2026/Gig",
       "",
       {"2026/Gig.cvsession"},
       {}},
      {"case only",
       {"Show.cvsession"},
       {},
       true,
       "Show",
       "show",
       "",
       {"show.cvsession"},
       {"Show.cvsession"}},
      {"case only onto another file",
       {"Show.cvsession", "show.cvsession"},
       {},
       true,
       "Show",
       "show",
       "show already exists",
       {"Show.cvsession", "show.cvsession"},
       {}},
      {"onto a file",
       {"a.cvsession", "b.cvsession"},
       {},
       true,
       "a",
       "b",
       "b already exists",
       {"a.cvsession", "b.cvsession"},
       {}},
      {"onto a folder",
       {"a.cvsession"},
       {"b"},
       true,
       "a",
       "b",
       "b already exists",
       {"a.cvsession"},
       {}},
      {"folder", {"F/x.cvsession"}, {}, true, "F", "G", "", {"G/x.cvsession"}, {"F"}},
      {"folder onto a file",
       {"F/x.cvsession", "G.cvsession"},
       {},
       true,
       "F",
       "G",
       "G already exists",
       {"F/x.cvsession"},
       {}},
      {"missing", {}, {}, true, "nope", "yes", "(os error 2)", {}, {"yes"}},
      {"delete file", {"a.cvsession"}, {}, false, "a", "", "", {}, {"a.cvsession"}},
      {"delete folder with litter",
       {"F/.DS_Store", "F/Thumbs.db", "F/desktop.ini"},
       {},
       false,
       "F",
       "",
       "",
       {},
       {"F"}},
      {"delete folder holding a session",
       {"F/x.cvsession"},
       {},
       false,
       "F",
       "",
       "(os error 39)",
       {"F/x.cvsession"},
       {}},
      {"delete where file and folder share the name",
       {"F.cvsession", "F/x.cvsession"},
       {},
       false,
       "F",
       "",
       "a file and a folder are both named F: rename one of them first",
       {"F.cvsession", "F/x.cvsession"},
       {}},
      {"delete missing", {}, {}, false, "nope", "", "(os error 2)", {}, {}},
  };
  for (const auto& c : cases) {
    TempFolder t;
    // Each file contains its own relative path, so a file replaced by another shows up in the
    // snapshot even when its name is unchanged.
    for (const auto& f : c.files) spit(t.path() / f, f);
    for (const auto& d : c.folders) std::filesystem::create_directories(t.path() / d);
    const std::string before = state_of(t.path());
    const auto r = c.rename ? rename(t.path(), c.from, c.to, kSessionExt)
                            : delete_(t.path(), c.from, kSessionExt);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      // An assertion and not an expectation, because the next line reads the error, which a
      // successful result does not have.
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
      EXPECT_EQ(state_of(t.path()), before) << c.what << ": a refusal changes nothing";
    }
    for (const auto& p : c.after)
      EXPECT_TRUE(std::filesystem::exists(t.path() / p)) << c.what << " " << p;
    for (const auto& p : c.gone)
      EXPECT_FALSE(std::filesystem::exists(t.path() / p)) << c.what << " " << p;
  }
  // The moved file keeps its content: nothing of the other "show" was lost.
  TempFolder t;
  spit(t.path() / "Show.cvsession", "upper");
  spit(t.path() / "show.cvsession", "lower");
  EXPECT_FALSE(rename(t.path(), "Show", "show", kSessionExt));
  EXPECT_EQ(slurp(t.path() / "show.cvsession"), "lower");
}

TEST(RenameNoReplace, NeverReplacesEvenWhenTheTargetAppearsLate) {
  TempFolder t;
  spit(t.path() / "a", "a");
  spit(t.path() / "b", "b");
  // Calls the last step directly with the target already there, the situation rename would meet if
  // a file appeared after its own check. A plain POSIX rename would replace "b" silently; here the
  // system answers EEXIST, error 17.
  const auto r = rename_no_replace(t.path() / "a", t.path() / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(slurp(t.path() / "b"), "b");
}

TEST(Place, RefusesNamesThatCouldLeaveTheTree) {
  TempFolder t;
  std::filesystem::create_directories(t.path() / "s");
  // The tree is a sub-folder, so its parent is a real place outside it that the ".." names and the
  // link below can point to.
  const auto tree = t.path() / "s";
  // The explicit length 3 keeps the zero byte in the name; without it the string would end at "a",
  // a valid name. Nine levels and 65 characters are each one past the limit, and the two checks
  // after the loop accept exactly eight and 64.
  for (const std::string& name : std::vector<std::string>{
           "../x", "a/../../y", "/abs", std::string("a\0b", 3), "1/2/3/4/5/6/7/8/9",
           std::string(65, 'n'), ".hidden", "a/.", "..", ""})
    EXPECT_FALSE(place(tree, name, kSessionExt)) << name;
  EXPECT_TRUE(place(tree, "1/2/3/4/5/6/7/8", kSessionExt));
  EXPECT_TRUE(place(tree, std::string(64, 'n'), kSessionExt));
  // A link a user left inside the tree does not lead a write out of it.
  std::filesystem::create_directory_symlink(t.path(), tree / "out");
  EXPECT_FALSE(place(tree, "out/x", kSessionExt));
  // The tree's own folder does not count as inside itself.
  EXPECT_FALSE(inside(tree, tree));
  EXPECT_FALSE(inside(tree, tree / ".."));
}

}  // namespace
}  // namespace engine::session
