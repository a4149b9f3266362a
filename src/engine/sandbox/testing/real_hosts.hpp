#pragma once
// For tests with the engine's own host processes and the test plug-ins (the program defines
// CV_VST3_DIR, where they are built): a temporary HOME holding the bundles, and which host runs
// a strip.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "src/engine/sandbox/pool.hpp"
#include "src/proto/records/strip/insert.hpp"

namespace engine::sandbox::testing {

// A temporary HOME whose VST3 folder holds the test bundles named, with real-time promotion
// off; hosts started meanwhile inherit both.
struct BundleHome {
  std::filesystem::path home;
  std::optional<std::string> old_home, old_rt;
  explicit BundleHome(std::initializer_list<const char*> bundles) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "cv-vst3-home-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    if (const char* h = std::getenv("HOME")) old_home = h;
    if (const char* r = std::getenv("CV_RT")) old_rt = r;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CV_RT", "off", 1);
    fs::create_directories(home / ".vst3");
    for (const char* b : bundles)
      fs::copy(fs::path(CV_VST3_DIR) / b, home / ".vst3" / b, fs::copy_options::recursive);
  }
  ~BundleHome() {
    for (const auto& [name, old] : {std::pair{"HOME", old_home}, std::pair{"CV_RT", old_rt}}) {
      if (old)
        ::setenv(name, old->c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  BundleHome(const BundleHome&) = delete;
  BundleHome& operator=(const BundleHome&) = delete;

  std::string path(const char* bundle) const { return (home / ".vst3" / bundle).string(); }
  proto::InsertKind kind(const char* bundle, const char* name) const {
    return proto::InsertKind{proto::insert::Vst3{.path = path(bundle), .name = name}};
  }
};

// The pid of the host that runs `strip`; 0 when none does.
inline std::uint32_t host_of(const Pool& pool, proto::StripId strip) {
  for (const auto& [pid, strips] : pool.process_list())
    if (std::find(strips.begin(), strips.end(), strip) != strips.end()) return pid;
  return 0;
}

}  // namespace engine::sandbox::testing
