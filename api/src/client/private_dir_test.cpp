/*
 * Points the environment at a temporary folder and checks where private folders land, which
 * existing entries are refused and what mode results.
 */
#include "api/src/client/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"

namespace api::client {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PrivateTempDir, PerUserAndPrivate) {
  test::TempFolder tmp;
  test::EnvGuard env;
  // Unset, so that the TMPDIR branch is taken, where the name carries the user id.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", tmp.path().string());
  auto dir = private_temp_dir("corvalune");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.path() / ("corvalune-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*dir), 0700u);

  // TMPDIR is still set; the runtime folder wins, and the name has no user id.
  env.set("XDG_RUNTIME_DIR", (tmp.path()).string());
  dir = private_temp_dir("corvalune");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.path() / "corvalune");
}

TEST(PrivateTempDir, RefusesALinkAndTightensALooseFolder) {
  test::TempFolder tmp;
  test::EnvGuard env;
  env.set("XDG_RUNTIME_DIR", tmp.path().string());

  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
  // The link's target is a folder of this user, so it is refused for being a link.
  EXPECT_FALSE(private_temp_dir("linked"));

  fs::create_directory(tmp.path() / "loose");
  ::chmod((tmp.path() / "loose").c_str(), 0777);
  ASSERT_TRUE(private_temp_dir("loose"));
  EXPECT_EQ(mode_of(tmp.path() / "loose"), 0700u);
}

TEST(PrivateTempDir, UniqueFoldersAreNew) {
  test::TempFolder tmp;
  auto a = unique_private_dir(tmp.path(), "corvalune-dl-");
  auto b = unique_private_dir(tmp.path(), "corvalune-dl-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string name = a->filename().string();
  // 16 digits follow the prefix, from one 64-bit number printed at full width.
  EXPECT_EQ(name.size(), std::string("corvalune-dl-").size() + 16);
  EXPECT_EQ(mode_of(*a), 0700u);
}

}  // namespace
}  // namespace api::client
