#include "src/engine/record/file_io.hpp"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/engine/record/testing/dir.hpp"

namespace engine::record {
namespace {

TEST(FileIo, FreeSpaceIsAvailableBlocksTimesFragmentSizeIn64Bits) {
  test::TestDir dir;
  ASSERT_TRUE(dir.ok());
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
  const auto free = posix_file_io().free_space(dir.path());
  ASSERT_TRUE(free);
  // Other processes write meanwhile: the same measure to within a few megabytes.
  const double want = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  EXPECT_NEAR(static_cast<double>(*free), want, 64.0 * 1024 * 1024);
  EXPECT_EQ(posix_file_io().free_space(dir / "missing").error(), ENOENT);
}

TEST(FileIo, AtomicWritesReportTheSystemsError) {
  test::TestDir dir;
  ASSERT_TRUE(dir.ok());
  FileIo& io = posix_file_io();
  ASSERT_TRUE(io.write_atomic(dir / "take.txt", "()"));
  std::ifstream in(dir / "take.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "()");
  EXPECT_EQ(io.write_atomic(dir / "no" / "take.txt", "()").error(), ENOENT);
  EXPECT_EQ(io.make_dir(dir.path()).error(), EEXIST);
}

TEST(FaultFileIo, GatesEveryWriteScriptsFreeSpaceAndFailsCreates) {
  test::TestDir dir;
  ASSERT_TRUE(dir.ok());
  FaultFileIo io;
  int gated = 0;
  io.gate([&] { ++gated; });
  io.script_free_space({std::uint64_t{5}, std::nullopt, std::uint64_t{7}});
  EXPECT_EQ(*io.free_space(dir.path()), 5u);
  EXPECT_FALSE(io.free_space(dir.path()));
  EXPECT_EQ(*io.free_space(dir.path()), 7u);
  EXPECT_EQ(*io.free_space(dir.path()), 7u);  // the last answer repeats

  io.fail_create(2, EACCES);
  const auto fd = io.create(dir / "a.wav");
  ASSERT_TRUE(fd);
  EXPECT_EQ(io.create(dir / "b.wav").error(), EACCES);
  EXPECT_TRUE(io.create(dir / "c.wav").has_value());

  // The disk takes 5 more bytes: the write that crosses the limit is short, the next fails.
  io.fill_after(5);
  const char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(*io.write(*fd, bytes, 4), 4u);
  EXPECT_EQ(*io.pwrite(*fd, bytes, 4, 4096), 1u);
  EXPECT_EQ(io.write(*fd, bytes, 4).error(), ENOSPC);
  // The file's own blocks can still be rewritten; a block more cannot be had.
  EXPECT_EQ(*io.pwrite(*fd, bytes, 4, 8190), 2u);
  EXPECT_EQ(*io.pwrite(*fd, bytes, 4, 0), 4u);
  EXPECT_EQ(io.pwrite(*fd, bytes, 4, 8192).error(), ENOSPC);
  EXPECT_EQ(gated, 6);
  EXPECT_EQ(*io.size(*fd), 8192u);
  io.close(*fd);
}

}  // namespace
}  // namespace engine::record
