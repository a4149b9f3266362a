#pragma once
// A private HOME for a benchmark's run: its .vst3 folder holds copies of the built test
// bundles, and HOME points at it until the process ends.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class Vst3Home {
 public:
  explicit Vst3Home(const char* tag) {
    std::string tmpl = std::string("/tmp/cv-") + tag + "-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(dir_ / ".vst3");
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~Vst3Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Vst3Home(const Vst3Home&) = delete;
  Vst3Home& operator=(const Vst3Home&) = delete;

  std::filesystem::path folder() const { return dir_ / ".vst3"; }
  // Copies `from`/<name>.vst3 into the folder, as <as>.vst3 when given (its code renamed to
  // match, under `arch`); the copy's path.
  std::string install(const std::filesystem::path& from, const std::string& name,
                      const std::string& as = {}, const std::string& arch = {}) const {
    const auto to = folder() / ((as.empty() ? name : as) + ".vst3");
    std::filesystem::copy(from / (name + ".vst3"), to, std::filesystem::copy_options::recursive);
    if (!as.empty())
      std::filesystem::rename(to / "Contents" / arch / (name + ".so"),
                              to / "Contents" / arch / (as + ".so"));
    return to.string();
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace bench
