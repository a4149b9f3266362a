#pragma once
// What a benchmark or soak is to run: the plug-ins beside the test channels, the kind of
// run and the soak's size and length; and the checks a benchmark plan passes before a run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/serde/serde.hpp"

namespace proto {

enum class BenchMode : std::uint8_t { Quick, Long, Soak };
CV_ENUM(BenchMode, Quick, Long, Soak)

struct BenchPlugin {
  InsertKind kind;
  std::uint16_t count = 0;
  Width width = Width::Mono;
  std::optional<std::uint32_t> plugin_block;  // frames; none: the usual block
  bool operator==(const BenchPlugin&) const = default;
};
CV_RECORD(BenchPlugin, kind, count, width, plugin_block)

struct BenchSpec {
  std::vector<BenchPlugin> plugins;
  BenchMode mode = BenchMode::Quick;
  std::uint16_t soak_k = 128;
  std::uint32_t soak_secs = 3600;
  bool soak_session = false;
  // A bounded run's ladder climbs no higher (a count on the grid of 8, 8 to 512): what
  // `cv-bench ladder --top N` asks; none: the ladder's own top, 512.
  std::optional<std::uint16_t> top;
  bool operator==(const BenchSpec&) const = default;
};
CV_RECORD(BenchSpec, plugins, mode, soak_k, soak_secs, soak_session, top)

// A count a ladder may be topped at: on the grid of 8, from 8 to 512.
inline bool ladder_top_fits(std::uint32_t top) {
  return top >= 8 && top <= 512 && top % 8 == 0;
}
CV_DEFAULTS(BenchSpec)

// The first thing out of range in a benchmark plan's rows and soak settings, as the refusal
// the user sees; none when every check passes. Reading never checks these.
std::optional<std::string> bench_rows_refusal(const BenchSpec& spec);

}  // namespace proto

CV_SERDE_EXTERN(proto::BenchMode)
CV_SERDE_EXTERN(proto::BenchPlugin)
CV_SERDE_EXTERN(proto::BenchSpec)
