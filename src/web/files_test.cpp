/*
 * Exercises path parsing, typing, folder reads and folder choice against real files in temporary
 * folders. Most cases go through answer_file, so they also cover its fallback: a path that cannot
 * be read gets index.html if its last segment has no dot, and a 404 otherwise. Read failures come
 * from a function handed to the folder, while links and a named pipe are made on disk.
 */
#include "src/web/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>

namespace web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder for one test and deletes it with its contents at scope end. Links inside are
// removed as links, so their targets are left alone.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/cv-web-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const std::string& rel, const std::string& text) const {
    // Makes the parent folders first, as opening an output stream creates only the file.
    fs::create_directories(fs::path(path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
  fs::path path;
};

TEST(WebFiles, RelativePaths) {
  struct Case {
    std::string_view target;
    std::optional<std::string> rel;
  };
  // A "." is refused as the first component but skipped in the check later on, and the text comes
  // back unchanged. Percent escapes are not decoded: "%2e%2e" starts with "%", so it passes as a
  // plain name.
  const Case cases[] = {
      {"/", "index.html"},          {"/?x=1", "index.html"},       {"//favicon.png", "favicon.png"},
      {"/a/./b", "a/./b"},          {"/a//b", "a//b"},             {"/icon.png?v=2", "icon.png"},
      {"/app.js/", "app.js/"},      {"/a/.", "a/."},
      {"/../secret", std::nullopt}, {"/./x", std::nullopt},        {"/a/../b", std::nullopt},
      {"/.env", std::nullopt},      {"/a/.git/config", std::nullopt}, {"/%2e%2e/x", "%2e%2e/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path(c.target), c.rel) << c.target;
}

TEST(WebFiles, TypesAndCaching) {
  EXPECT_EQ(content_type("assets/app-cvh12ab.js"), "application/javascript");
  EXPECT_EQ(cache_control("assets/app-cvh12ab.js"), "public, max-age=31536000, immutable");
  // The long lifetime needs both the "assets/" prefix and the hash marker; this case and the next
  // each lack one.
  EXPECT_EQ(cache_control("assets/app.js"), "no-cache");
  EXPECT_EQ(cache_control("app-cvh12ab.js"), "no-cache");
  EXPECT_EQ(content_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("x.JS"), "application/octet-stream");
  EXPECT_EQ(content_type("Makefile"), "application/octet-stream");
  EXPECT_EQ(content_type("a.b/c"), "application/octet-stream");  // the last dot of the whole path
  EXPECT_EQ(content_type("font.woff2"), "font/woff2");
}

TEST(WebFiles, Answers) {
  TempDir dir;
  dir.write("index.html", "<p>page</p>");
  dir.write("favicon.png", "PNG");
  dir.write("a/b", "ab");
  dir.write("app.js", "js");
  // A folder with a dot in its name shows that the segment after the last "/" decides: "/dir.d/"
  // ends in an empty segment and gets the page.
  dir.write("dir.d/x", "x");
  Folder folder(dir.path.string());
  struct Case {
    std::string_view target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/", 200, "<p>page</p>"},   {"//favicon.png", 200, "PNG"}, {"/a/./b", 200, "ab"},
      {"/mixer", 200, "<p>page</p>"}, {"/console/strip", 200, "<p>page</p>"},
      {"/missing.png", 404, ""},   {"/../secret", 404, ""},     {"/a", 200, "<p>page</p>"},  // a folder: the page
      {"/a//b", 200, "ab"},        {"/app.js", 200, "js"},
      // A trailing "/" names no file; the last segment decides: "" is a page address, "." is not.
      {"/app.js/", 200, "<p>page</p>"}, {"/app.js//", 200, "<p>page</p>"}, {"/app.js/.", 404, ""},
      {"/dir.d/", 200, "<p>page</p>"},  {"/a/.", 404, ""},
  };
  for (const auto& c : cases) {
    const auto a = answer_file(folder, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
  }
  // Without index.html: "/" names a file with a dot, a page address says so.
  TempDir empty;
  // "/" becomes "index.html", whose dot makes it a missing file with an empty body; "/mixer" has
  // no dot, so it reaches the page fallback and gets the text.
  Folder none(empty.path.string());
  EXPECT_EQ(answer_file(none, "/").status, 404);
  EXPECT_EQ(answer_file(none, "/").body, "");
  EXPECT_EQ(answer_file(none, "/mixer").body, "This build has no web remote");
}

TEST(WebFiles, AReadThatFailsPartWayServesNothingOfIt) {
  TempDir dir;
  dir.write("index.html", "<p>page</p>");
  dir.write("app.js", "console.log(1)");
  // Four bytes at a time; the failing one gives its first four, then an I/O error.
  const auto short_reads = [](int fd, void* buf, std::size_t n) {
    return ::read(fd, buf, std::min<std::size_t>(n, 4));
  };
  const auto failing = [&](int fd, void* buf, std::size_t n) -> ssize_t {
    // An offset above 0 means an earlier call already delivered bytes, so the first read succeeds
    // and the second fails.
    if (::lseek(fd, 0, SEEK_CUR) > 0) {
      errno = EIO;
      return -1;
    }
    return short_reads(fd, buf, n);
  };
  // Short reads alone are no failure: the 14 bytes of app.js arrive as 4, 4, 4 and 2 and are
  // joined.
  Folder whole(dir.path.string(), short_reads);
  EXPECT_EQ(answer_file(whole, "/app.js").body, "console.log(1)");
  EXPECT_EQ(answer_file(whole, "/mixer").body, "<p>page</p>");

  Folder broken(dir.path.string(), failing);
  const auto read = broken.read("app.js");
  ASSERT_FALSE(read) << "served " << *read;
  EXPECT_EQ(read.error(), EIO);
  const auto file = answer_file(broken, "/app.js");
  // The name has a dot, so the failed read is not covered up by the page.
  EXPECT_EQ(file.status, 404);
  EXPECT_EQ(file.body, "");
  // The page a page address falls back on fails the same way.
  const auto page = answer_file(broken, "/mixer");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body, "This build has no web remote");
}

// A named pipe in the folder is no file: its request is answered at once as one that cannot be
// read, and holds no read waiting for a writer.
TEST(WebFiles, ANamedPipeIsAnsweredAsNoFile) {
  TempDir dir;
  dir.write("index.html", "<p>page</p>");
  dir.write("app.js", "js");
  // The dot in the name matters: without it the failed read would be answered with the page and
  // status 200.
  const auto pipe = dir.path / "pipe.js";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Folder folder(dir.path.string());
  // Runs on its own thread so that a blocked open can be noticed here. The future's destructor
  // waits for that thread, which is why a stuck read must be released before the test can end.
  auto answered = std::async(std::launch::async, [&] { return answer_file(folder, "/pipe.js"); });
  if (answered.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a named pipe waits for a writer";
    ::close(::open(pipe.c_str(), O_WRONLY));  // the writer it waits for, to end the test
  }
  const auto a = answered.get();
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "");
  // An ordinary file beside the pipe is still served afterwards.
  EXPECT_EQ(answer_file(folder, "/app.js").body, "js");
}

TEST(WebFiles, NothingLeavesTheFolder) {
  TempDir outside;
  outside.write("secret.txt", "s3cret");
  TempDir dir;
  dir.write("index.html", "page");
  // One link is the file itself and the other a folder on the way to it, so both the last
  // component and an inner one are tried. Both requests end in a dotted name, so a refused open
  // shows as 404 and not as the page.
  fs::create_symlink(outside.path / "secret.txt", dir.path / "link.txt");
  fs::create_symlink(outside.path, dir.path / "out");
  Folder folder(dir.path.string());
  EXPECT_EQ(answer_file(folder, "/link.txt").status, 404);
  EXPECT_EQ(answer_file(folder, "/out/secret.txt").status, 404);
  // An empty folder name is the relative "web", not the working directory with its secrets.
  const auto cwd = fs::current_path();
  // Makes the folder with the secret the working directory, so serving that directory by mistake
  // would find secret.txt. It holds no "web" folder, so the right choice has nothing to open.
  fs::current_path(outside.path);
  EXPECT_EQ(choose_folder(std::string(), std::nullopt), "web");
  Folder unset(choose_folder(std::string(), std::nullopt));
  EXPECT_EQ(answer_file(unset, "/secret.txt").status, 404);
  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder is deleted and other tests run.
  fs::current_path(cwd);
}

TEST(WebFiles, FindsThePageBesideTheExecutable) {
  TempDir dir;
  dir.write("build/web/index.html", "x");
  dir.write("App/Contents/Resources/web/index.html", "x");
  // The search starts at the executable's own path and climbs: corvalune, sub, bin, then build,
  // where "web" holds index.html. The executable need not exist, as only index.html is looked for.
  EXPECT_EQ(choose_folder(std::nullopt, (dir.path / "build/bin/sub/corvalune").string()),
            (dir.path / "build/web").string());
  EXPECT_EQ(choose_folder(std::nullopt, (dir.path / "App/Contents/MacOS/corvalune").string()),
            (dir.path / "App/Contents/Resources/web").string());
  EXPECT_EQ(choose_folder(std::nullopt, "/nowhere/at/all/x"), "web");
  // A folder named by the environment is returned as given, without a check that it exists or
  // holds a page.
  EXPECT_EQ(choose_folder(std::string("/srv/page"), std::nullopt), "/srv/page");
}

}  // namespace
}  // namespace web
