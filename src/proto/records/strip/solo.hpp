#pragma once
// Solo buses: listening buses that soloed strips feed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/tap.hpp"
#include "src/serde/serde.hpp"

namespace proto {

enum class SoloMode : std::uint8_t { Pfl, Afl };
CV_ENUM(SoloMode, Pfl, Afl)

struct SoloBus {
  std::string name;  // empty shows as "Solo <n>"
  SoloMode mode = SoloMode::Pfl;
  Tap pfl_tap = tap::PreFader{};  // where the bus listens in PFL
  std::optional<StripId> follow;  // played while nothing is soloed to the bus
  bool operator==(const SoloBus&) const = default;
};
CV_RECORD(SoloBus, name, mode, pfl_tap, follow)
CV_DEFAULTS(SoloBus)

// The name shown for bus `number` (0 the first bus): its own, or "Solo <number + 1>".
std::string solo_name(const SoloBus& bus, std::size_t number);

// The solo buses a strip's solo goes to when nothing says otherwise: the first bus alone.
std::vector<std::uint8_t> first_bus();

using SoloBuses = std::vector<SoloBus>;

}  // namespace proto

CV_SERDE_EXTERN(proto::SoloMode)
CV_SERDE_EXTERN(proto::SoloBus)
CV_SERDE_EXTERN(std::vector<proto::SoloBus>)
