/*
 * Checks which base folder config_dir picks for each state of the environment, and that the folder
 * it returns exists with mode 0700. The variables are redirected to temporary folders, so the
 * user's real configuration folder is not touched.
 */
#include "api/src/client/product.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"

namespace api::client {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ConfigDir, FollowsXdgDataHomeElseHomeAndIsPrivate) {
  test::TempFolder tmp;
  test::EnvGuard env;
  // Set first, so the fallback cases below stay inside the temporary folder too.
  env.set("HOME", tmp.path().string());

  // The data folder does not exist yet, so config_dir has to create it as well.
  env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  auto dir = corvalune().config_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp.path() / "data" / "io.corvalune.corvalune");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // Unset, or relative (which the base directory rules ignore): the default under HOME.
  for (std::optional<std::string> xdg :
       {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    env.set("XDG_DATA_HOME", xdg);
    dir = corvalune().config_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, tmp.path() / ".local" / "share" / "io.corvalune.corvalune");
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    EXPECT_EQ(mode_of(*dir), 0700u);
  }
}

TEST(ConfigDir, NothingWhenTheFolderCannotBeMade) {
  test::TempFolder tmp;
  test::EnvGuard env;
  std::ofstream(tmp.path() / "file") << "x";
  // The base is a plain file: mkdir on it gives EEXIST and is passed over, then mkdir below it
  // fails because its parent is no folder.
  env.set("XDG_DATA_HOME", (tmp.path() / "file").string());
  EXPECT_FALSE(corvalune().config_dir());
}

TEST(ConfigDir, EmptyHomeFallsBackToThePasswordDatabase) {
  test::EnvGuard env;
  // An empty HOME counts as missing, just like an unset one.
  env.set("HOME", "");
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  auto home = home_dir();
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, std::filesystem::path(pw->pw_dir));
}

TEST(ConfigDir, SpacesInTheFolderNameBecomeHyphens) {
  Product p{.config_name = "corvalune beta two"};
  EXPECT_EQ(p.identifier(), "io.corvalune.corvalune-beta-two");
}

}  // namespace
}  // namespace api::client
