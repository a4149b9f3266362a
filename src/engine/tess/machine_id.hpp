#pragma once
// This computer's 64-bit link id: kept in the configuration folder so it survives restarts,
// derived from the host name when the file cannot be used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace engine::tess {

inline constexpr std::string_view kMachineIdFile = "tessarine-machine-id";

// The id a file holds: hexadecimal digits (either case) with one optional leading "+", white
// space trimmed at both ends, fitting 64 bits.
std::optional<std::uint64_t> parse_machine_id(std::string_view text);

// SipHash-1-3 under zero keys of the node name's byte count (64-bit little-endian) and bytes.
std::uint64_t host_name_id(std::string_view node_name);

// The fallback: logs "Tessarine: <reason>, using the host name for the machine id" and
// answers the host-name id.
std::uint64_t machine_id_at(std::string_view reason);

// The steps of making the id in `dir` (none: no configuration folder). A missing file is
// written whole and atomically, so a crash never leaves a torn id behind.
std::uint64_t make_machine_id(const std::optional<std::filesystem::path>& dir);

// The id of this process: made once from the user's configuration folder.
std::uint64_t machine_id();

}  // namespace engine::tess
