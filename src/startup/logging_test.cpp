/*
 * Checks what init_logging writes for a throwaway home folder: first a good folder, then a home
 * that is a plain file. The fixture makes the folder, clears XDG_DATA_HOME and puts HOME back;
 * each test points HOME at its own target before it starts the log.
 */
#include "src/startup/logging.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace startup {
namespace {

namespace fs = std::filesystem;

class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X characters in place, so it needs a mutable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "cv-home-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_home_;
};

TEST_F(Home, LinesGoToTheDailyFileInTheStandardLayout) {
  ::setenv("HOME", dir_.c_str(), 1);
  auto guard = init_logging("corvalune-bench");
  ASSERT_TRUE(guard);
  spdlog::info("hello {}", 1);
  spdlog::debug("never written");
  spdlog::get("corvalune::engine")->warn("from the engine");
  guard.reset();  // writes out what is queued

  const fs::path logs = dir_ / ".local/share/io.corvalune.corvalune/logs";
  std::vector<fs::path> files(fs::directory_iterator(logs), fs::directory_iterator{});
  // An assertion and not an expectation, since files[0] below needs an element to exist.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("corvalune-bench."));
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  // Levels are padded to five characters, hence the two spaces before INFO and WARN. The whole
  // text must match, so a written debug line would fail the test too.
  const std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO corvalune::main: hello 1
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN corvalune::engine: from the engine
)");
  EXPECT_TRUE(std::regex_match(text.str(), layout)) << text.str();
}

TEST_F(Home, WithoutAConfigurationFolderOnlyStandardErrorAndAWarning) {
  std::ofstream(dir_ / "file") << "x";
  ::setenv("HOME", (dir_ / "file").c_str(), 1);  // nothing can be made below a file
  ::testing::internal::CaptureStderr();
  auto guard = init_logging("corvalune-web");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(guard);
  EXPECT_NE(err.find(" WARN corvalune::main: no log directory, logging to stderr only"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace startup
