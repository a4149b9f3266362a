#include "src/engine/owner/intel.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace engine {

IntelProbe intel_probe() {
  IntelProbe p;
  if (const char* v = std::getenv("CV_INTEL_HOST")) p.env = v;
  p.self = []() -> std::variant<std::filesystem::path, std::string> {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ec.message();
    return exe;
  };
  return p;
}

IntelHost decide_intel_host(const IntelProbe& probe) {
  std::filesystem::path candidate;
  if (probe.env) {
    candidate = *probe.env;
  } else {
    auto self =
        probe.self
            ? probe.self()
            : std::variant<std::filesystem::path, std::string>{std::string("no executable path")};
    if (auto* why = std::get_if<std::string>(&self)) return *why;
    candidate = std::get<std::filesystem::path>(self).parent_path() / "Corvalune Intel Host";
  }
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string(kNoIntelHost);
  if (!probe.translator || !probe.translator()) return std::string(kNeedsRosetta);
  return candidate;
}

IntelHost intel_choice(const IntelHost& host, bool intel_plugins) {
  if (!intel_plugins) return std::string(kIntelOff);
  if (std::holds_alternative<std::string>(host)) return std::string(kIntelUnusable);
  return host;
}

}  // namespace engine
