#pragma once
// Tests' disk work happens in a fresh folder inside the user's private temporary folder,
// removed with everything in it at the end.

#include <filesystem>
#include <optional>
#include <system_error>

#include "api/src/client/private_dir.hpp"

namespace engine::record::test {

class TestDir {
 public:
  TestDir() {
    if (const auto parent = api::client::private_temp_dir("cv-tests"))
      if (const auto dir = api::client::unique_private_dir(*parent, "record-")) path_ = *dir;
  }
  ~TestDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

}  // namespace engine::record::test
