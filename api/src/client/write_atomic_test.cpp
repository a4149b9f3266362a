/*
 * Exercises the writer on real temporary folders, reading back contents and counting directory
 * entries after success and after two kinds of failure. A forgotten temporary file shows up as a
 * wrong count.
 */
#include "api/src/client/write_atomic.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"

namespace api::client {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteAtomic, ReplacesTheTargetWithExactlyTheBytes) {
  test::TempFolder tmp;
  const fs::path target = tmp.path() / "settings";
  // The explicit length keeps all 5 bytes; without it the string would end at the NUL and hold
  // just "a".
  const std::string binary("a\0b\nc", 5);
  // 28 bytes come first, so writing the next 5 over them in place would leave a visible tail.
  ASSERT_TRUE(write_atomic(target, "old contents that are longer"));
  ASSERT_TRUE(write_atomic(target, binary));
  EXPECT_EQ(read(target), binary);
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(entries(tmp.path()), 1u);  // no temporary left beside it
}

TEST(WriteAtomic, FailureLeavesTheTargetAndNoTemporary) {
  test::TempFolder tmp;
  // The folder does not exist: the temporary cannot be opened.
  auto missing = write_atomic(tmp.path() / "nope" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(tmp.path()), 0u);

  // The rename fails (a non-empty folder stands at the target): old contents stay.
  const fs::path target = tmp.path() / "busy";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  auto busy = write_atomic(target, "new");
  ASSERT_FALSE(busy);
  EXPECT_EQ(read(target / "inside"), "kept");
  // The single entry is the folder "busy" itself; the count does not descend, so "inside" is not
  // part of it.
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(WriteAtomic, TemporaryNamesCarryPidAndSequence) {
  EXPECT_EQ(atomic_temp_path("/a/settings", 812, 0), fs::path("/a/settings.812.0.tmp"));
  test::TempFolder tmp;
  // The counter is shared by the whole process and other tests may have advanced it, so the
  // difference is checked and not an absolute value.
  const auto before = write_atomic_seq.load();
  ASSERT_TRUE(write_atomic(tmp.path() / "x", "1"));
  ASSERT_TRUE(write_atomic(tmp.path() / "x", "2"));
  EXPECT_EQ(write_atomic_seq.load(), before + 2);
}

}  // namespace
}  // namespace api::client
