#pragma once
// What is on disk below `recordings`: the listing of folders and takes, and the reading of one
// take's sidecar. Both only read and never fail: what cannot be read is listed as `off` or
// left out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

inline constexpr std::uint64_t kMaxSidecarBytes = 4194304;
// A folder at this depth (the eighth level below the first call's) is listed, not entered.
inline constexpr unsigned kLastWalkDepth = 7;

// Appends the folders and takes of `dir` and of its subfolders, depth first; at each level
// every folder before every take, each group by its Unicode lower-cased name, equal keys in
// listing order. Names beginning with "." and symbolic links are never listed; a take folder
// is never entered.
void walk(const std::filesystem::path& dir, std::string_view prefix, unsigned depth,
          std::vector<proto::TakeInfo>& out);

// The take in `folder`: its sidecar at most 4 MiB, UTF-8, a take record in the file notation,
// every track's file a plain ".wav" name. The track files are not opened.
std::optional<proto::Take> read_take(const std::filesystem::path& folder);

}  // namespace engine::record
