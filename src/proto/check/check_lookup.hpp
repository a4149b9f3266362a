#pragma once
// Small read-only look-ups shared by several command arms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/take.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// A slot below 16 on a layer that exists, else "no such layer slot".
std::optional<std::string> check_slot(std::size_t layers, std::uint16_t layer, std::uint8_t slot);

// The first of `ids` that is a control strip sharing stock stage k (0 gate … 4 saturation);
// none for k above 4.
const Strip* sharing(std::span<const Strip> strips, std::span<const StripId> ids, std::size_t k);
// The same for insert slot k.
const Strip* sharing_slot(std::span<const Strip> strips, std::span<const StripId> ids,
                          std::size_t k);

// The first route to a hardware port that leaves the strip or one of its send strips.
const Connection* first_output(const MixerState& state, StripId strip);

// The session entry whose path is exactly the text.
const SessionEntry* listed(std::span<const SessionEntry> sessions, std::string_view path);
// The take whose name is the text, ignoring case.
const TakeInfo* take_row(std::span<const TakeInfo> takes, std::string_view name);
// Why a take path cannot be touched now: it holds the take being recorded or played.
std::optional<std::string> take_free(const MixerState& state, std::string_view path);

// The text in lower case by the full Unicode mapping (text::lower).
std::string lower_text(std::string_view text);
// The path is the folder, or lies inside it, ignoring case.
bool at_or_inside(std::string_view path, std::string_view folder);
// Two names that still differ once both are in lower case.
bool names_differ(std::string_view a, std::string_view b);
// Whether a network endpoint runs a block of this many frames.
bool network_block_ok(const AoipConfig& endpoint, std::uint32_t frames);

}  // namespace proto
