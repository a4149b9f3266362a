#pragma once
// The member upkeep's settings capture and parameter watches: what changed in a plug-in's
// settings goes to the engine as `State`, and watched slots get their parameter list
// (`Params`) and changed values (`ParamValues`).

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/shm/link.hpp"

namespace plugin_host {

namespace vst3 {
class Plugin;
}

// Settings capture of one slot.
struct Capture {
  bool pending = false;      // recent activity left the settings unchanged at the last read
  std::uint64_t due = 0;     // the next forced read while pending
  std::optional<proto::StateBlob> last;  // what was last sent
  std::weak_ptr<vst3::Plugin> plugin;    // the instance this entry belongs to
  std::uint64_t read_at = 0;             // the last read, set 50 ms into the past
};

// Parameter watch of one slot, kept alive by the engine's `WatchParams`.
struct Watch {
  bool listed = false;
  std::weak_ptr<vst3::Plugin> plugin;
  std::vector<proto::ParamValue> values;  // (id, value, text) as last sent, in list order
  std::uint64_t asked = 0;
  std::set<std::uint32_t> selectors;  // listed parameters with choices
  std::uint64_t listed_at = 0;
  std::uint64_t polled_at = 0;
  bool relist = false;
};

inline constexpr std::size_t kMaxListed = 2048;
inline constexpr std::int32_t kMaxListIndexes = 8192;

// The listable parameters of a plug-in's controller, as `Params` carries them.
std::vector<proto::ParamInfo> list_params(const vst3::Plugin& p);

// The choices of a parameter with `steps` steps: their texts (steps + 1), or none.
// `text_at` gives the plug-in's text for a normalized value, none when it fails.
template <class TextAt>
std::vector<std::string> choices_for(std::int32_t steps, bool program_change,
                                     const std::string& title, const std::string& units,
                                     TextAt&& text_at);

// Whether a parameter of 33 to 128 steps names them, from its title, units and the texts at
// 0, 0.5 and 1.
bool names_steps(const std::string& title, const std::string& units, const std::string& at0,
                 const std::string& at_half, const std::string& at1);

}  // namespace plugin_host

#include "src/plugin_host/upkeep_impl.hpp"
