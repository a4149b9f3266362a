#pragma once
// What a process keeps in memory, read from /proc: the engine's performance figures and the
// window's own report read it alike.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::process {

// The number after `key:` at a line's start, a /proc figure in kB, as bytes; none when the
// line is missing, unreadable or would overflow.
std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key);

// A process's memory footprint, what it has written and keeps in RAM or swapped out:
// Private_Dirty + Swap of a /proc/<pid>/smaps_rollup text, in bytes; none when the text has
// neither.
std::optional<std::uint64_t> footprint_of_rollup(std::string_view text);

// The footprint of process `pid`; none when its rollup cannot be read (gone, no permission).
std::optional<std::uint64_t> read_footprint(std::uint32_t pid);

}  // namespace platform::process
