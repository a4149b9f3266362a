/*
 * Checks a benchmark plan and returns the first refusal, or none.
 */
#include "src/proto/records/reports/bench_spec.hpp"

#include <string>

#include "src/proto/records/limits.hpp"

namespace proto {

std::optional<std::string> bench_rows_refusal(const BenchSpec& spec) {
  for (const auto& row : spec.plugins)
    if (row.count < 1 || row.count > 64) return "from 1 to 64 of each plugin";
  // Each check has its own pass over the rows, so a bad count in a later row is reported before a
  // bad block in an earlier one.
  for (const auto& row : spec.plugins)
    if (row.plugin_block &&
        (*row.plugin_block < kMinPluginBlock || *row.plugin_block > kMaxPluginBlock))
      return "a plugin block is from " + std::to_string(kMinPluginBlock) + " to " +
             std::to_string(kMaxPluginBlock) + " frames";
  // A kind that capped() would change holds a value outside its range.
  for (const auto& row : spec.plugins)
    if (!(row.kind.capped() == row.kind)) return "a plugin's settings are out of range";
  // 0 passes here, while a ladder's top must be at least 8.
  if (spec.soak_k % 8 != 0 || spec.soak_k > 512)
    return "a soak holds 0 to 512 channels in steps of 8";
  if (spec.soak_secs < 60 || spec.soak_secs > 43200) return "a soak runs from 1 minute to 12 hours";
  if (spec.top && !ladder_top_fits(*spec.top))
    return "a ladder's top is 8 to 512 channels in steps of 8";
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::BenchMode)
CV_SERDE_INSTANTIATE(proto::BenchPlugin)
CV_SERDE_INSTANTIATE(proto::BenchSpec)
