/*
 * Checks how a bundle's binary path is built, which fault each kind of bad path gives, and that a
 * real shared object loads and can be called. The cases build their bundles in temporary folders
 * through binary_path itself, so they fit whichever CPU the build is for.
 */
#include "platform/bundle/bundle.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api/src/client/test_env.hpp"

namespace platform::bundle {
namespace {

namespace fs = std::filesystem;
using api::client::test::TempFolder;

TEST(Bundle, BinaryPathFollowsTheBundleName) {
  const std::string arch(arch_folder());
  // The space in the name must survive into the file name.
  EXPECT_EQ(binary_path("/x/CV Gain.vst3"),
            fs::path("/x/CV Gain.vst3/Contents/" + arch + "/CV Gain.so"));
  EXPECT_EQ(binary_path("/x/a.b.vst3/"), fs::path("/x/a.b.vst3/Contents/" + arch + "/a.b.so"));
}

// The cases follow the order of the checks in open, from the path's text to dlopen itself.
TEST(Bundle, Refusals) {
  TempFolder tmp;
  const fs::path base = tmp.path();
  std::ofstream(base / "file.vst3") << "not a folder";
  fs::create_directories(base / "empty.vst3");
  const fs::path junk = binary_path(base / "junk.vst3");
  fs::create_directories(junk.parent_path());
  // A regular file in the right place passes each check before dlopen, which then refuses its
  // contents.
  std::ofstream(junk) << "not an ELF file";
  // A directory stands where the binary should be: its path resolves, so only the S_ISREG test
  // turns it away.
  const fs::path dir_as_so = binary_path(base / "dir.vst3");
  fs::create_directories(dir_as_so);

  struct Case {
    std::string path;
    Fault fault;
  };
  const Case cases[] = {
      {"", Fault::NotAPath},
      {std::string("/tmp/a\0b.vst3", 13), Fault::NotAPath},
      {(base / "missing.vst3").string(), Fault::NotABundle},
      {(base / "file.vst3").string(), Fault::NotABundle},
      {(base / "empty.vst3").string(), Fault::BinaryDidNotLoad},
      {(base / "junk.vst3").string(), Fault::BinaryDidNotLoad},
      {(base / "dir.vst3").string(), Fault::BinaryDidNotLoad},
  };
  for (const auto& c : cases) {
    auto r = open(c.path);
    // Stops the test on an unexpected success, because error() may be read only when there is no
    // value.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().fault, c.fault) << c.path;
  }
}

TEST(Bundle, OpensTheCanonicalBinaryOnce) {
  TempFolder tmp;
  const fs::path bundle = tmp.path() / "Fix.vst3";
  fs::create_directories(binary_path(bundle).parent_path());
  // The copy takes the name "Fix.so" from the bundle, whatever the fixture's own file is called.
  fs::copy_file(CV_BUNDLE_FIXTURE, binary_path(bundle));
  fs::create_directory_symlink(bundle, tmp.path() / "link.vst3");

  auto a = open(bundle.string());
  ASSERT_TRUE(a) << a.error().detail;
  // The expected side is made canonical too, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(a->bundle, fs::canonical(bundle));
  EXPECT_EQ(a->binary, fs::canonical(binary_path(bundle)));
  auto fn = reinterpret_cast<int (*)()>(symbol(*a, "cv_bundle_fixture"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  // A name the fixture does not define gives null, not an error.
  EXPECT_EQ(symbol(*a, "GetPluginFactory"), nullptr);

  // Through a link the code is the same: dlopen sees one canonical path.
  auto b = open((tmp.path() / "link.vst3").string());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->handle, a->handle);
  EXPECT_EQ(b->binary, a->binary);
}

}  // namespace
}  // namespace platform::bundle
