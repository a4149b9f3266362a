// One scan over temporary VST3 folders, asking a scripted scanner child or the real scan role.
#include "src/engine/scan/scan.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"
#include "platform/bundle/bundle.hpp"
#include "platform/bundle/folders.hpp"
#include "platform/process/process.hpp"
#include "src/serde/api.hpp"

namespace engine::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::client::test::TempFolder;
using platform::bundle::kMachineX86_64;
using platform::bundle::kNativeMachine;
using platform::bundle::other_machine;

constexpr const char* kReason = "Intel only: turn on Intel Plugins (Settings › General › Engine)";

// A file that cannot be opened reads as empty text; `asked` relies on this when no child has
// written the log.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of its statement, so the bytes are in the file before
// a caller changes its permissions or its time.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The first bytes of a 64-bit little-endian ELF file for `machine`.
std::string elf(std::uint16_t machine) {
  // 64 bytes is the size of the whole ELF64 header; fields not set below stay zero.
  std::string h(64, '\0');
  // The literal is split because `E` is a hex digit and would otherwise be taken into the `\x7f`
  // escape.
  h.replace(0, 4,
            "\x7f"
            "ELF");
  // Byte 4 is the class, 2 for 64-bit, and byte 5 the data encoding, 1 for little-endian.
  h[4] = 2;
  h[5] = 1;
  // The machine field is two bytes, low byte first: x86-64, 62 or 0x3e, is written as 3e 00.
  h[18] = static_cast<char>(machine & 0xff);
  h[19] = static_cast<char>(machine >> 8);
  return h;
}

enum class Kind {
  Native,     // a bundle folder with this CPU's code (never loaded by the scripted child)
  Foreign,    // the other CPU's code only
  PlainFile,  // a file named like a bundle
  Sleepy,     // real code: `ModuleEntry` sleeps 40 s
  Segv,       // real code: `ModuleEntry` dies of SIGSEGV
  Dpf,        // one of DPF's examples, d_info
};

// A temporary HOME: its `.vst3` folder, a configuration folder, the scripted scanner children
// and the log of what they were asked.
class Home {
 public:
  Home() {
    fs::create_directories(vst3());
    // The config folder has to exist before a scan, or the list file could not be written there.
    fs::create_directories(config());
    // The scripted child answers by the bundle's name, like the scan role prints: one JSON
    // line. No core files from the shell's own crash.
    script(child(), R"(ulimit -c 0
echo "$2" >> "$LOG"
n=$(basename "$2" .vst3)
case "$n" in
  Noisy) printf 'loading...\n{"Ok":[{"name":"Noisy","category":"EQ"}]}\r\n\n  \n';;
  Fails) printf '{"Ok":[{"name":"Fails","category":""}]}\n'; exit 1;;
  Crash) kill -SEGV $$;;
  Refuse) printf '{"Err":"no factory"}\n';;
  Trailing) printf '{"Ok":[]} x\n';;
  *) printf '{"Ok":[{"name":"%s","category":"Fx"}]}\n' "$n";;
esac
)");
    // The `host:` prefix in the shared log shows which of the two programs was asked about a
    // bundle.
    script(host(), R"(echo "host:$2" >> "$LOG"
printf '{"Ok":[{"name":"Via host","category":""}]}\n'
)");
  }
  // Lies directly below the temporary folder, so the `Spawn` test can set HOME to this folder's
  // parent and have it scanned as the user's own.
  fs::path vst3() const { return tmp_.path() / ".vst3"; }
  fs::path config() const { return tmp_.path() / "config"; }
  fs::path file() const { return config() / kListFile; }
  fs::path child() const { return tmp_.path() / "child.sh"; }
  fs::path host() const { return tmp_.path() / "host.sh"; }
  fs::path asked_log() const { return tmp_.path() / "asked"; }

  void add(const std::string& rel, Kind kind) const {
    const fs::path b = vst3() / rel;
    // The path of this CPU's code in the bundle; the foreign and the copied kinds reuse its file
    // name.
    const auto code = platform::bundle::binary_path(b);
    switch (kind) {
      case Kind::Native:
        put(b / "Contents/Info.plist", "<plist/>");
        put(code, elf(kNativeMachine));
        break;
      case Kind::Foreign:
        put(b / "Contents/Info.plist", "<plist/>");
        // The architecture folder and the ELF machine are both the opposite of the CPU the test is
        // built for, so the bundle is foreign on either one.
        put(b / "Contents" / (kNativeMachine == kMachineX86_64 ? "aarch64-linux" : "x86_64-linux") /
                code.filename(),
            elf(other_machine(kNativeMachine)));
        break;
      case Kind::PlainFile:
        put(b, "not a folder");
        break;
      case Kind::Sleepy:
      case Kind::Segv:
      case Kind::Dpf: {
        // The real bundles come from folders fixed when the test is built; each is copied so that
        // it can be renamed and aged.
        const fs::path from = kind == Kind::Dpf      ? fs::path(CV_VST3_DIR) / "d_info.vst3"
                              : kind == Kind::Sleepy ? fs::path(CV_SCAN_FIXTURES) / "sleepy.vst3"
                                                     : fs::path(CV_SCAN_FIXTURES) / "segv.vst3";
        fs::create_directories(b.parent_path());
        fs::copy(from, b, fs::copy_options::recursive);
        // The binary has to bear its bundle's name: `segv.vst3` copied to `Segv.vst3` still holds
        // the old file name, which is changed to the one `binary_path` gives for the copy.
        fs::rename(code.parent_path() / platform::bundle::binary_path(from).filename(), code);
        break;
      }
    }
    // Comes last, since creating, copying and renaming files set new times on them or their
    // folders.
    age(b);
  }

  // Every file of the bundle an hour old, so that a touch is always newer.
  static void age(const fs::path& b) {
    // `mtime` counts whole seconds, so a touch within the second in which a file was made would go
    // unnoticed; an hour's distance rules that out.
    const auto old = fs::file_time_type::clock::now() - 1h;
    fs::last_write_time(b, old);
    // A plain file has no entries, and the directory iterator would throw on it.
    if (!fs::is_directory(b)) return;
    for (const auto& e : fs::recursive_directory_iterator(b)) fs::last_write_time(e.path(), old);
  }

  // What the scripted children were asked since the last call, relative to `.vst3`.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(asked_log()));
    for (std::string line; std::getline(in, line);) out.push_back(rel(line));
    // Removing the log makes each call report only what came after the previous one. It is no
    // error if the log was never written.
    fs::remove(asked_log());
    return out;
  }

  // Turns `host:/tmp/x/.vst3/Alien.vst3` into `host:Alien.vst3`, which keeps the temporary path
  // out of the expected values. Text outside the folder comes back unchanged.
  std::string rel(std::string key) const {
    for (const std::string prefix : {"host:", ""}) {
      // The closing slash is part of the root, so what remains starts with the bundle's own
      // relative path.
      const std::string root = prefix + vst3().string() + "/";
      if (key.rfind(root, 0) == 0) return prefix + key.substr(root.size());
    }
    return key;
  }

  // The bundles the list file holds, relative to `.vst3`; "unreadable" when it does not parse.
  std::set<std::string> listed() const {
    const std::string text = slurp(file());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact layout: " << text;
    // Spells out the type of `Cache`, which is local to scan.cpp; a change to the file's layout
    // there has to be repeated here.
    auto cache = serde::from_text<
        std::map<std::string, std::tuple<std::uint64_t, std::vector<proto::ScannedPlugin>>>>(text);
    if (!cache) return {"unreadable"};
    std::set<std::string> out;
    for (const auto& [key, value] : *cache) out.insert(rel(key));
    return out;
  }

  // "Name.vst3 Ok A/Fx" or "Name.vst3 Err text", with " intel" for foreign bundles.
  std::vector<std::string> describe(const std::vector<proto::ScannedBundle>& list) const {
    std::vector<std::string> out;
    for (const auto& b : list) {
      std::string s = rel(b.path);
      if (const auto* ok = std::get_if<proto::scan_result::Ok>(&b.result)) {
        s += " Ok";
        // Both parts are printed even when the category is empty, which is why an expected value
        // can end in a slash, as in `Fails.vst3 Ok Fails/`.
        for (const auto& p : ok->plugins) s += " " + p.name + "/" + p.category;
      } else {
        s += " Err " + std::get<proto::scan_result::Err>(b.result).text;
      }
      if (b.intel) s += " intel";
      out.push_back(s);
    }
    return out;
  }

 private:
  // A shell script with LOG set to the log of what was asked.
  void script(const fs::path& p, const std::string& body) const {
    // The log's path is written into the script itself, so the child needs no environment variable
    // from the scan.
    put(p, "#!/bin/sh\nLOG='" + asked_log().string() + "'\n" + body);
    // Includes the execute bit, without which the script could not be started as a program.
    fs::permissions(p, fs::perms::owner_all);
  }
  TempFolder tmp_;
};

struct Scan {
  bool rescan = false;
  bool host = false;  // the foreign-architecture host is the scripted one, else kReason
};

struct Case {
  const char* what;
  std::vector<std::pair<std::string, Kind>> bundles;
  // Left empty, no first scan runs and the scan under test meets no list file.
  std::optional<Scan> before;                    // a scan that fills the file first
  std::function<void(const Home&)> change = {};  // then this, before the scan under test
  Scan scan = {};
  bool real = false;  // the real scan role answers, with a 2 s deadline
  // Compared in order, and only when `real` is false, as it is the scripts that write the log.
  std::vector<std::string> asked;
  std::vector<std::string> early;  // the early report's bundles; empty: none was posted
  std::vector<std::string> result;
  std::set<std::string> listed;
};

// `reports` holds what was posted during the scan, `result` what `scan_with` returned; the final
// report belongs to `spawn` and does not appear here.
struct Outcome {
  std::vector<Report> reports;
  std::vector<proto::ScannedBundle> result;
};

Outcome run(const Home& home, const Scan& s, bool real) {
  Outcome o;
  // Both arms for `.intel` are spelled as `IntelHost` because a command and a string have no
  // common type for the conditional. The 2 s deadline is far below the 40 s that `Sleepy` sleeps,
  // while the 20 s for scripts only bounds a stuck one.
  Inputs setup{.file = home.file(),
               .rescan = s.rescan,
               .folders = {home.vst3()},
               .intel = s.host ? IntelHost{HostCommand{{home.host().string()}}}
                               : IntelHost{std::string(kReason)},
               .program = real ? std::string(CV_SCAN_CHILD) : home.child().string(),
               .deadline = real ? 2000ms : 20000ms};
  // Capturing `o` by reference works because `scan_with` posts on the calling thread, before it
  // returns.
  o.result = scan_with(setup, [&](Report r) { o.reports.push_back(std::move(r)); });
  return o;
}

// Runs every row of the table through the same steps: build the bundles, optionally scan once to
// fill the file, apply the change, scan again, then compare the questions, the early report, the
// result and the file.
TEST(ScanWith, FindsAsksCachesAndRewritesTheFile) {
  const auto touch = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now());
  };
  // Results are expected in sorted path order, whatever order the bundles were added in. In the
  // replaced-binary row the touched `B` no longer matches its stored time, so 2 of 3 bundles hit:
  // those two are posted early, one child is asked, and the result holds all three.
  const std::vector<Case> cases = {
      {.what = "a bundle two folders deep is found, three deep is not",
       .bundles = {{"Top.vst3", Kind::Native},
                   {"a/b/Two.vst3", Kind::Native},
                   {"a/b/c/Three.vst3", Kind::Native}},
       .asked = {"Top.vst3", "a/b/Two.vst3"},
       .result = {"Top.vst3 Ok Top/Fx", "a/b/Two.vst3 Ok Two/Fx"},
       .listed = {"Top.vst3", "a/b/Two.vst3"}},
      {.what = "an upper-case extension is not a bundle; a plain file named .vst3 is asked",
       .bundles = {{"Upper.VST3", Kind::Native}, {"Broken.vst3", Kind::PlainFile}},
       .asked = {"Broken.vst3"},
       .result = {"Broken.vst3 Ok Broken/Fx"},
       .listed = {"Broken.vst3"}},
      {.what = "a binary replaced in place is asked again; the others come from the file early",
       .bundles = {{"A.vst3", Kind::Native}, {"B.vst3", Kind::Native}, {"C.vst3", Kind::Native}},
       .before = Scan{},
       .change = [&](const Home& h) { touch(platform::bundle::binary_path(h.vst3() / "B.vst3")); },
       .asked = {"B.vst3"},
       .early = {"A.vst3 Ok A/Fx", "C.vst3 Ok C/Fx"},
       .result = {"A.vst3 Ok A/Fx", "B.vst3 Ok B/Fx", "C.vst3 Ok C/Fx"},
       .listed = {"A.vst3", "B.vst3", "C.vst3"}},
      {.what = "a touched Info.plist is asked again",
       .bundles = {{"A.vst3", Kind::Native}, {"B.vst3", Kind::Native}},
       .before = Scan{},
       .change = [&](const Home& h) { touch(h.vst3() / "A.vst3/Contents/Info.plist"); },
       .asked = {"A.vst3"},
       .early = {"B.vst3 Ok B/Fx"},
       .result = {"A.vst3 Ok A/Fx", "B.vst3 Ok B/Fx"},
       .listed = {"A.vst3", "B.vst3"}},
      {.what = "all from the file: no child, no early report",
       .bundles = {{"A.vst3", Kind::Native}, {"B.vst3", Kind::Native}},
       .before = Scan{},
       .result = {"A.vst3 Ok A/Fx", "B.vst3 Ok B/Fx"},
       .listed = {"A.vst3", "B.vst3"}},
      {.what = "a rescan asks every bundle and posts no early report",
       .bundles = {{"A.vst3", Kind::Native}, {"B.vst3", Kind::Native}},
       .before = Scan{},
       .scan = {.rescan = true},
       .asked = {"A.vst3", "B.vst3"},
       .result = {"A.vst3 Ok A/Fx", "B.vst3 Ok B/Fx"},
       .listed = {"A.vst3", "B.vst3"}},
      {.what = "no bundles: an empty result and an empty file", .listed = {}},
      {.what = "text before the answer, blank lines after it, exit status 1, a crash, a refusal",
       .bundles = {{"Noisy.vst3", Kind::Native},
                   {"Fails.vst3", Kind::Native},
                   {"Crash.vst3", Kind::Native},
                   {"Refuse.vst3", Kind::Native},
                   {"Trailing.vst3", Kind::Native}},
       .asked = {"Crash.vst3", "Fails.vst3", "Noisy.vst3", "Refuse.vst3", "Trailing.vst3"},
       .result = {"Crash.vst3 Err the scan crashed (signal: 11 (SIGSEGV))", "Fails.vst3 Ok Fails/",
                  "Noisy.vst3 Ok Noisy/EQ", "Refuse.vst3 Err no factory",
                  "Trailing.vst3 Err the scan crashed (exit status: 0)"},
       .listed = {"Fails.vst3", "Noisy.vst3"}},
      {.what = "the file is rewritten: gone and failed bundles leave it, failures are asked again",
       .bundles = {{"A.vst3", Kind::Native}, {"Refuse.vst3", Kind::Native}},
       .before = Scan{},
       .change = [](const Home& h) { fs::remove_all(h.vst3() / "A.vst3"); },
       .asked = {"Refuse.vst3"},
       .result = {"Refuse.vst3 Err no factory"},
       .listed = {}},
      {.what = "a foreign bundle gets the reason and starts no child",
       .bundles = {{"A.vst3", Kind::Native}, {"Alien.vst3", Kind::Foreign}},
       .asked = {"A.vst3"},
       .result = {"A.vst3 Ok A/Fx", std::string("Alien.vst3 Err ") + kReason + " intel"},
       .listed = {"A.vst3"}},
      {.what = "a foreign bundle is asked of the host when there is one",
       .bundles = {{"A.vst3", Kind::Native}, {"Alien.vst3", Kind::Foreign}},
       .scan = {.host = true},
       .asked = {"A.vst3", "host:Alien.vst3"},
       .result = {"A.vst3 Ok A/Fx", "Alien.vst3 Ok Via host/ intel"},
       .listed = {"A.vst3", "Alien.vst3"}},
      {.what = "a foreign bundle from the file is no hit once the host is gone, and leaves it",
       .bundles = {{"A.vst3", Kind::Native}, {"Alien.vst3", Kind::Foreign}},
       .before = Scan{.host = true},
       .early = {"A.vst3 Ok A/Fx"},
       .result = {"A.vst3 Ok A/Fx", std::string("Alien.vst3 Err ") + kReason + " intel"},
       .listed = {"A.vst3"}},
      {.what = "real children: a hang is killed at the deadline, a crash, DPF's classes",
       .bundles = {{"Dpf.vst3", Kind::Dpf},
                   {"Segv.vst3", Kind::Segv},
                   {"Sleepy.vst3", Kind::Sleepy}},
       .real = true,
       .result = {"Dpf.vst3 Ok Info/", "Segv.vst3 Err the scan crashed (signal: 11 (SIGSEGV))",
                  "Sleepy.vst3 Err didn't answer within 2 s"},
       .listed = {"Dpf.vst3"}},
  };
  // A sanitizer's own SEGV handler would turn the real child's crash into an exit status.
  api::client::test::EnvGuard env;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* was = std::getenv(name);
    // An earlier value is kept behind the new option, joined by a colon as in `handle_segv=0:old`.
    env.set(name, std::string("handle_segv=0") + (was ? std::string(":") + was : ""));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case, so that no bundle, list file or log entry carries over.
    Home home;
    for (const auto& [rel, kind] : c.bundles) home.add(rel, kind);
    if (c.before) {
      // Only the list file it leaves behind matters. Its log entries are dropped right after, or
      // they would be counted as questions of the scan under test.
      run(home, *c.before, c.real);
      (void)home.asked();
    }
    // Has to follow the first scan: the change is what makes the stored entries and the disk
    // disagree.
    if (c.change) c.change(home);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run(home, c.scan, c.real);
    if (c.real) {
      // Well above the 2 s deadline and well below the 40 s sleep, so passing means the hanging
      // child was not waited out.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    if (!c.real) {
      EXPECT_EQ(home.asked(), c.asked);
    }
    if (c.early.empty()) {
      // An empty list expects no report at all, not a report without bundles.
      EXPECT_TRUE(o.reports.empty());
    } else {
      // Must stop the test on failure, because the next checks index the first report.
      ASSERT_EQ(o.reports.size(), 1u);
      EXPECT_TRUE(o.reports[0].scanning);
      EXPECT_EQ(home.describe(o.reports[0].bundles), c.early);
    }
    EXPECT_EQ(home.describe(o.result), c.result);
    // Checked in every case: bundles that ended in an error must be missing from the file.
    EXPECT_EQ(home.listed(), c.listed);
  }
}

TEST(ScanWith, AnUnreadableFileOrNoProgramAreNoFaults) {
  Home home;
  home.add("A.vst3", Kind::Native);
  // Text that does not parse must act like a missing file: the bundle is asked rather than the
  // scan failing.
  put(home.file(), "{ this is not the notation");
  Inputs setup{
      .file = home.file(), .folders = {home.vst3()}, .intel = std::string(kReason), .program = ""};
  // An empty `Post` is allowed; the scan tests it before calling.
  const auto result = scan_with(setup, {});
  ASSERT_EQ(result.size(), 1u);
  const auto* err = std::get_if<proto::scan_result::Err>(&result[0].result);
  ASSERT_NE(err, nullptr);
  // Searches for the system's text for a program that does not exist, leaving the rest of the
  // message open.
  EXPECT_NE(err->text.find("No such file or directory"), std::string::npos) << err->text;
  // An empty set, not `unreadable`: the broken text was replaced by a valid list, and the failed
  // bundle is not in it.
  EXPECT_EQ(home.listed(), std::set<std::string>{});

  // A list file that cannot be written leaves the scan's answer as it was.
  Inputs nowhere = setup;
  // The `missing` folder is never created, so there is neither a list to read nor a place to write
  // one.
  nowhere.file = home.config() / "missing" / kListFile;
  nowhere.program = home.child().string();
  EXPECT_EQ(home.describe(scan_with(nowhere, {})), std::vector<std::string>{"A.vst3 Ok A/Fx"});
}

TEST(Bundles, SortedComponentByComponentAsBytes) {
  // By whole text "a-b/..." would sort before "a/..."; by component "a" comes first.
  std::vector<fs::path> list = {"/v/a-b/X.vst3", "/v/a/Z.vst3", "/v/B.vst3", "/v/\xc3\xa9.vst3"};
  // Bytes decide within a component: `B` is 0x42, `a` is 0x61 and the first byte of `é` is 0xc3,
  // so the accented name comes last.
  sort_bundles(list);
  EXPECT_EQ(list, (std::vector<fs::path>{"/v/B.vst3", "/v/a/Z.vst3", "/v/a-b/X.vst3",
                                         "/v/\xc3\xa9.vst3"}));
  // The lone byte ff is not valid UTF-8 and becomes U+FFFD, which takes the three bytes ef bf bd.
  EXPECT_EQ(key_of("/v/\xff.vst3"), "/v/\xef\xbf\xbd.vst3");
}

TEST(Spawn, PostsTheFinalReportFromItsOwnThread) {
  Home home;
  api::client::test::EnvGuard env;
  // `spawn` takes no folders, so the environment is the way to lead its scan to the temporary
  // bundles.
  env.set("HOME", home.vst3().parent_path().string());
  home.add("A.vst3", Kind::Native);
  // The three locals are shared by reference with the scan's detached thread, and `m` guards
  // `final`.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Report> final;
  ASSERT_TRUE(spawn(
      home.config(), false, std::string(kReason),
      [&](Report r) {
        std::lock_guard g(m);
        // An early report would only wake the waiter, whose condition stays false until the final
        // one is stored.
        if (!r.scanning) final = std::move(r);
        // Called with the lock held, so a waiter woken by the final report cannot return and
        // destroy `cv` before this call is done.
        cv.notify_all();
      },
      home.child().string()));
  std::unique_lock lock(m);
  // The condition is tested before waiting, so a report that arrived earlier is not missed.
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return final.has_value(); }));
  EXPECT_FALSE(final->failed);
  // The system's VST3 folders are scanned too; only ours are known here.
  std::vector<proto::ScannedBundle> ours;
  for (auto& b : final->bundles)
    if (b.path.rfind(home.vst3().string(), 0) == 0) ours.push_back(b);
  EXPECT_EQ(home.describe(ours), std::vector<std::string>{"A.vst3 Ok A/Fx"});
  EXPECT_EQ(home.listed(), std::set<std::string>{"A.vst3"});
  // The list file carries the text extension.
  EXPECT_TRUE(fs::exists(home.config() / "plugins.txt"));
}

TEST(ScanChild, EndsWithTheProcessThatAskedIt) {
  Home home;
  home.add("Sleepy.vst3", Kind::Sleepy);
  const std::string bundle = (home.vst3() / "Sleepy.vst3").string();
  // A shell stands in for an engine that dies while its child hangs in `ModuleEntry`.
  namespace pp = platform::process;
  // The words after the script become `$0` and `$1`: the scanner program and the bundle. The shell
  // starts the child in the background, prints its process id and stays alive in `wait` as its
  // parent.
  auto shell = pp::spawn(
      {.argv = {"/bin/sh", "-c", "\"$0\" --scan \"$1\" & echo $!; wait", CV_SCAN_CHILD, bundle},
       .in = pp::Stream::Null,
       .out = pp::Stream::Pipe});
  ASSERT_TRUE(shell) << shell.error();
  std::string line;
  // Reads byte by byte up to the newline; reading to the end of the pipe would wait for the child,
  // which holds the same output open.
  for (char ch; ::read(shell->out_fd(), &ch, 1) == 1 && ch != '\n';) line += ch;
  const pid_t pid = std::stoi(line);
  // The descriptor stays tied to this very process, even if its number is given to another one
  // after it ends.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(fd, 0);
  // Once the bundle's code is mapped the child has long set itself up to die with its parent.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Seeing the library in the memory map shows that loading has begun; the time limit keeps the
  // loop from running forever.
  while (slurp("/proc/" + line + "/maps").find("Sleepy.so") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shell->handle().kill());
  (void)shell->wait();
  // A process descriptor becomes readable when its process ends, so `poll` gives 1 then and 0
  // after 10 s. Both waits together stay below the 40 s sleep, so the child cannot pass by simply
  // finishing.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the scanner child outlived the process that asked it";
  ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

}  // namespace
}  // namespace engine::scan
