#pragma once
// State-side rules of the recorder's commands that the recorder screen can ask too.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/take.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// The take sidecar's file name inside a take folder.
inline constexpr std::string_view kTakeSidecarFile = "take.txt";

// The ids of `wanted`, in order and each once, that name an ordinary strip (no send strip,
// template editor or control strip); at most the first 256.
std::vector<StripId> recordable(std::span<const Strip> strips, std::span<const StripId> wanted);

// "{} is a take, not a folder" when a listed take (not a folder) holds the path below it,
// ignoring case; the take's own name is not refused.
std::optional<std::string> not_in_a_take(std::span<const TakeInfo> takes, std::string_view path);

}  // namespace proto
