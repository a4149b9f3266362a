#pragma once
// Complete, plausible consoles out of a handful of counts, made through the ordinary command
// and delta path of the console state, so the engine, the plan builder and the session files
// take them like any console a user made. Used by the benchmark's test sessions and the
// developer roles; the command-line readers those roles share live here too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/serde/result.hpp"

namespace engine::stress {

struct Layout {
  std::size_t inputs = 0;
  std::size_t groups = 0;
  std::size_t auxes = 0;
  std::size_t fx = 0;
  std::size_t matrices = 0;
  std::size_t plugins = 0;  // input strips with the mono plug-in; above 0 also FX inserts
};
// "Layout { inputs: 64, groups: 8, … }".
std::string debug_text(const Layout& l);

struct Io {
  std::uint16_t first_in = 0;
  std::uint16_t ins = 0;  // 0 counts as 1
  std::uint16_t outs = 0;
  bool wrap = false;
};

struct Extra {
  proto::InsertKind kind;
  std::optional<std::uint32_t> plugin_block;
  std::uint16_t count = 0;
  proto::Width width = proto::Width::Mono;
};

using serde::Result;

// The argument after the first one equal to `flag`; none when absent or last.
std::optional<std::string> arg(std::span<const std::string> args, std::string_view flag);
// `arg` read as an optional "+" and decimal digits; anything else gives `fallback`.
std::uint64_t num(std::span<const std::string> args, std::string_view flag, std::uint64_t fallback);

// Adds one strip through the command path and places it in the next layer slot.
Result<proto::StripId> strip(proto::MixerState& state, proto::Width width, std::string name,
                             proto::Inserts inserts, float fader_db);

// A console on the base's device, budget, block size and network endpoints. `mono_name`
// names the mono plug-in to copy from the base (the developer roles' `--mono`).
Result<proto::MixerState> build_io(const Layout& layout, const proto::MixerState& base,
                                   const Io& io, const std::vector<Extra>& extras,
                                   std::string_view mono_name = "F6-RTA Mono");

// Switches the stock sections of every strip on or off from the words "comp", "gate",
// "deess", "sat", "eq" and "dyn" found in `words`.
void sections(std::vector<proto::Strip>& strips, std::string_view words);
// Master, matrices and auxes down to silence.
void silence_outs(std::vector<proto::Strip>& strips);

}  // namespace engine::stress
