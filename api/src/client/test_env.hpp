/*
 * Both helpers clean up in their destructors, so a test that leaves early at a failed assertion
 * leaves nothing behind.
 */
#pragma once
// Test helpers: a temporary folder removed at the end, and environment variables restored.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace api::client::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing, as a destructor must not.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class EnvGuard {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first set of a name saves the old value; later ones would save the test's own.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional records that the variable was unset and must be unset again.
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace api::client::test
