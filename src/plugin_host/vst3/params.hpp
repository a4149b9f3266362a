#pragma once
// Parameters of loaded plug-ins: reading them, setting one from outside, the per-cycle input
// changes the lane fills before `process`, and glides that move a running plug-in towards
// saved settings over time without reloading it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/plugin_host/vst3/vst3.hpp"

namespace plugin_host::vst3 {

struct Param {
  std::uint32_t id = 0;
  double value = 0;  // normalized, 0..1
  std::int32_t flags = 0;
  std::int32_t steps = 0;
  bool operator==(const Param&) const = default;
};

inline constexpr std::int32_t kMaxScanned = 8192;

// Not finite gives 0; otherwise limited to 0..1.
double clamp_unit(double v);

// The controller's parameters in its order, at most 8192; empty without a controller.
std::vector<Param> scan(const Instance& instance);

// The values a fresh instance of the class shows after `settings` (its defaults without),
// leaving every loaded insert alone.
Result<std::vector<Param>> peek_state(Host& host, std::string_view path,
                                      const std::optional<std::string>& name,
                                      const std::optional<proto::StateBlob>& settings);

// Sets a parameter from outside: on the controller at once, on the processor next cycle.
void set_param(Plugin& p, std::uint32_t id, double value, std::uint64_t now);

// The lane's fill of the plug-in's input changes right before `process`. Allocates nothing.
void fill(Plugin& p, std::uint64_t now);
// The lane's note right after `process`: the glide's end values filled before it were played.
void played(Plugin& p);
// The lane's hand-over right after `process` of what the plug-in wrote to its output changes:
// the last value of each parameter, on its way to the controller. Allocates nothing.
void wrote(Plugin& p);
// The main thread's part: the values the plug-in wrote reach its controller, as any change
// does (parameter watches read them there). Gives how many.
std::size_t outputs_to_controller(Plugin& p);

// (id, value) a running glide gives at `now`, sorted by id; empty when none runs.
std::vector<std::pair<std::uint32_t, double>> live(const Plugin& p, std::uint64_t now);

// Publishes a glide of `p` towards `settings` over `glide_ms`; the number of moves, or why not.
// `now` is read after the target instance is made (the values in flight then) and again as the
// glide is published (its start): making the instance takes time the glide must not skip.
Result<std::uint32_t> glide_moves(Host& host, Plugin& p, std::string_view path,
                                  const std::optional<std::string>& name,
                                  const proto::StateBlob& settings, std::uint32_t glide_ms,
                                  const std::function<std::uint64_t()>& now);

// Moves the controller along the glide. True: ask again later; false: nothing left to show.
bool mirror(Plugin& p, std::uint64_t now);

}  // namespace plugin_host::vst3
