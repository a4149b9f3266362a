#pragma once
// The peek probe, a diagnostic the host runs when `CV_PEEK_PROBE` is in its environment: do a
// plug-in's settings, restored into a fresh instance, give back the values it has live? Each
// answer goes to the engine's log as one `Log` line.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/plugin_host/member.hpp"
#include "src/plugin_host/vst3/params.hpp"

namespace plugin_host {

// Whether the probe is on: the variable is present, whatever its value.
bool peek_probe_wanted();

// The comparison text of one probe: live values against those a fresh instance takes from the
// settings (`scratch`) and its defaults.
std::string peek_report(const std::vector<vst3::Param>& live,
                        const std::vector<vst3::Param>& scratch,
                        const std::vector<vst3::Param>& defaults);

// " (blob moved: …)" between two captures of one plug-in.
std::string blob_moved(const proto::StateBlob& before, const proto::StateBlob& now);

class PeekProbe {
 public:
  explicit PeekProbe(const rt::Clock& clock) : clock_(clock) {}
  // One pass over every member's plug-ins, after the upkeep.
  void pass(Host& host);

 private:
  struct Entry {
    std::uint64_t at = 0;
    std::optional<proto::StateBlob> last;
  };
  const rt::Clock& clock_;
  // Keyed by the plug-in's identity; entries stay for the life of the process.
  std::map<std::weak_ptr<vst3::Plugin>, Entry, std::owner_less<std::weak_ptr<vst3::Plugin>>>
      table_;
};

}  // namespace plugin_host
