/*
 * Tests the installation on real folders below a temporary one, from a good image through failed
 * renames and refused archives to the relaunch. The fixture builds an old install folder and a
 * download folder, and each test feeds an in-memory tar through install or starts the program
 * directly. Failure cases share one check that the old build is still complete, so they can run
 * one after another on the same fixture.
 */
#include "api/src/client/update/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "api/src/client/test_env.hpp"
#include "api/src/client/update/test_support.hpp"

namespace api::client::update {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::make_tar;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string, so comparing with the expected content
// also catches a missing file.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // The mask keeps the set-id and sticky bits, so a set-id bit that slipped through would show up
  // in a comparison with 0755. lstat looks at a link itself, not at its target.
  return st.st_mode & 07777;
}

// An install folder "app" with the old build, and a download folder holding the image.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app);
    ::chmod(app.c_str(), 0755);
    write(app / ".corvalune-install", "");
    write(app / "corvalune", "old build");
    write(app / "old-only", "old");
    fs::create_directories(downloads);
  }
  Result<Restart> install_image(const std::string& image, InstallOptions options = {}) {
    // Left empty, the option would select the test binary through /proc/self/exe instead of the
    // fixture's folder.
    if (options.executable.empty()) options.executable = app / "corvalune";
    return install(downloads / "u.tar", image, options);
  }
  // Covers each accepted kind of entry. The hard link gives its target from the top of the
  // archive, "lib/helper", while the symbolic link's "helper" is relative to its own folder. The
  // helper's 04755 is there to show that the set-id bit is dropped.
  static std::string new_build() {
    return make_tar({
        {.name = ".corvalune-install"},
        {.name = "corvalune", .content = "new build", .mode = 0755},
        {.name = "lib/", .mode = 0755, .type = AE_IFDIR},
        {.name = "lib/helper", .content = "helper", .mode = 04755},
        {.name = "lib/same-helper", .link = "lib/helper"},
        {.name = "lib/current", .mode = 0777, .type = AE_IFLNK, .link = "helper"},
    });
  }
  void expect_old_build() {
    EXPECT_EQ(read_all(app / "corvalune"), "old build");
    EXPECT_TRUE(fs::exists(app / "old-only"));
    // No backup may remain: either it was never made or it was moved back.
    EXPECT_FALSE(fs::exists(tmp.path() / "app.old"));
  }

  // Must be declared before the two paths, which are initialized from it in declaration order.
  client::test::TempFolder tmp;
  const fs::path app = tmp.path() / "app";
  const fs::path downloads = tmp.path() / "dl";
};

TEST_F(Install, SwapsInTheNewBuild) {
  // The mode of an unpacked file is subject to the umask, so it is fixed here: 0755 under 022
  // stays 0755, while 077 would leave 0700 and fail the checks below.
  const mode_t mask = ::umask(022);
  auto r = install_image(new_build());
  ::umask(mask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dir, fs::canonical(app));
  EXPECT_EQ(read_all(app / "corvalune"), "new build");
  EXPECT_EQ(mode_of(app / "corvalune"), 0755u);
  EXPECT_EQ(mode_of(app / "lib" / "helper"), 0755u);  // no set-id bit from an archive
  EXPECT_EQ(read_all(app / "lib" / "same-helper"), "helper");
  EXPECT_EQ(fs::read_symlink(app / "lib" / "current"), "helper");
  // The folder is replaced as a whole and not merged, so a file that only the old build had is
  // gone.
  EXPECT_FALSE(fs::exists(app / "old-only"));
  EXPECT_EQ(mode_of(app), 0755u);  // private only while it filled
  EXPECT_FALSE(fs::exists(tmp.path() / "app.old"));
  EXPECT_FALSE(fs::exists(tmp.path() / "app.new"));
  EXPECT_FALSE(fs::exists(downloads));  // the image and its emptied folder
}

TEST_F(Install, FailedSwapsLeaveTheOldBuildInPlace) {
  struct Case {
    int failing_call;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {1, "swap out old bundle: Invalid cross-device link"},
      {2, "swap in new bundle: Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    // The previous round removed this folder together with its image.
    fs::create_directories(downloads);
    int calls = 0;
    InstallOptions options{.rename = [&](const char* from, const char* to) {
      if (++calls == c.failing_call) {
        // swap_in builds its message from errno, so the fake failure has to set it as the real
        // call would.
        errno = EXDEV;
        return -1;
      }
      // Calls other than the chosen one really rename, so the third call in the second case does
      // restore the old folder.
      return ::rename(from, to);
    }};
    auto r = install_image(new_build(), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expect);
    // The second failure moved the backup back: three renames in all.
    EXPECT_EQ(calls, c.failing_call == 2 ? 3 : 1);
    expect_old_build();
    EXPECT_FALSE(fs::exists(downloads / "u.tar"));
  }
}

// Each image must fail while unpacking or in the check after it, before any rename. Only the start
// of a message is compared, since the rest may be libarchive's own text or a temporary path.
TEST_F(Install, RefusedBeforeTheSwap) {
  struct Case {
    const char* what;
    std::string image;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"no marker", make_tar({{.name = "corvalune", .content = "x", .mode = 0755}}),
       "no .corvalune-install found in the update image"},
      {"no program", make_tar({{.name = ".corvalune-install"}}),
       "no .corvalune-install found in the update image"},
      {"not an archive", std::string(2000, 'z'), "update image: "},
      {"climbs out", make_tar({{.name = "../evil", .content = "x"}}),
       "update image: unsafe entry ../evil"},
      {"absolute name", make_tar({{.name = (tmp.path() / "evil").string(), .content = "x"}}),
       "update image: unsafe entry /"},
      {"climbs out deeper", make_tar({{.name = "a/../../evil", .content = "x"}}),
       "update image: unsafe entry a/../../evil"},
      {"hard link out", make_tar({{.name = "h", .link = "../evil"}}),
       "update image: unsafe entry h"},
      {"writes through its own link",
       make_tar({{.name = "out", .mode = 0777, .type = AE_IFLNK, .link = ".."},
                 {.name = "out/evil", .content = "x"}}),
       "update image: "},
      {"named pipe", make_tar({{.name = "fifo", .type = AE_IFIFO}}),
       "update image: unsafe entry fifo"},
  };
  for (const auto& c : cases) {
    fs::create_directories(downloads);
    auto r = install_image(c.image);
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error(), ::testing::StartsWith(c.expect)) << c.what;
    expect_old_build();
    // From the unpacking folder app.new, "../evil", "a/../../evil" and the link to ".." all lead
    // to this path, so a file here would mean that an entry got out.
    EXPECT_FALSE(fs::exists(tmp.path() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(tmp.path() / "app.new" / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(downloads / "u.tar")) << c.what;
  }
}

TEST_F(Install, OnlyFromAMarkedInstallFolder) {
  fs::remove(app / ".corvalune-install");
  // The image itself is good, so the missing marker in the running folder is the only cause of the
  // refusal.
  auto r = install_image(new_build());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "running program is not inside an install folder");
  EXPECT_EQ(read_all(app / "corvalune"), "old build");
  // Cleaning up the download does not depend on how far the installation got.
  EXPECT_FALSE(fs::exists(downloads));
}

// The relaunch starts the installed program in a session of its own and ends this process
// with status 0; the stand-in program reports the path it runs from through a FIFO.
TEST_F(Install, RelaunchRunsTheNewProgram) {
  // The fixture's program is plain text that cannot run, so a real executable takes its place.
  fs::copy_file(CV_FAKE_CORVALUNE, app / "corvalune", fs::copy_options::overwrite_existing);
  ::chmod((app / "corvalune").c_str(), 0755);
  const fs::path fifo = tmp.path() / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer. Opening the reading end before the
  // launch also means that the new program finds a reader when it opens the FIFO to write.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  client::test::EnvGuard env;
  // Set before the launch, because the new program gets the variable by inheriting the
  // environment.
  env.set("CV_TEST_STARTED", fifo.string());

  const Restart restart{fs::canonical(app)};
  // run ends its process, so the macro executes it in a child process and this test lives on to
  // read the FIFO.
  EXPECT_EXIT(restart.run(), ::testing::ExitedWithCode(0), "");

  std::string got;
  // The report may arrive in pieces, so reading goes on until the newline that ends it.
  while (got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds apply to each wait and leave ample room for the one-second sleep before the
    // program starts.
    ASSERT_GT(::poll(&p, 1, 30000), 0) << "the new program did not start";
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got, (fs::canonical(app) / "corvalune").string() + "\n");
}

}  // namespace
}  // namespace api::client::update
