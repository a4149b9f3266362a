#pragma once
// The engine's reports on each strip's plug-in chain: its health, its latencies and its
// measured cost, kept in the state as lists keyed by strip id.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "src/serde/serde.hpp"

namespace proto {

namespace fault {
// The insert at this place did not accept the settings it was given.
struct Refused {
  std::uint8_t slot = 0;
  bool operator==(const Refused&) const = default;
};
CV_NEWTYPE(Refused, slot)
// The chain crashed twice within a minute.
struct Crashed {
  bool operator==(const Crashed&) const = default;
};
CV_UNIT(Crashed)
}  // namespace fault

// Why a strip's inserts are muted until the user re-enables them.
struct Fault : std::variant<fault::Refused, fault::Crashed> {
  using variant::variant;
  bool operator==(const Fault&) const = default;
};
CV_VARIANT(Fault)

namespace health {
struct Starting {
  bool operator==(const Starting&) const = default;
};
CV_UNIT(Starting)
struct Running {
  bool operator==(const Running&) const = default;
};
CV_UNIT(Running)
struct Late {
  bool operator==(const Late&) const = default;
};
CV_UNIT(Late)
struct Bypassed {
  Fault fault;
  bool operator==(const Bypassed&) const = default;
};
CV_NEWTYPE(Bypassed, fault)
struct Waiting {
  bool operator==(const Waiting&) const = default;
};
CV_UNIT(Waiting)
struct Duplicating {
  bool operator==(const Duplicating&) const = default;
};
CV_UNIT(Duplicating)
}  // namespace health

struct Health : std::variant<health::Starting, health::Running, health::Late, health::Bypassed,
                             health::Waiting, health::Duplicating> {
  using variant::variant;
  bool operator==(const Health&) const = default;
};
CV_VARIANT(Health)

// A running plug-in chain's latencies, in samples at the console rate.
struct ChainInfo {
  std::uint32_t latency = 0;
  std::vector<std::uint32_t> after;  // per slot: the latency up to and including it
  std::uint32_t host = 0;            // what the host process adds
  bool operator==(const ChainInfo&) const = default;
};
CV_RECORD(ChainInfo, latency, after, host)
CV_DEFAULT_FIELDS(ChainInfo, host)

// A strip's measured plug-in processing cost.
struct Measured {
  std::uint32_t worst_us = 0;
  std::optional<std::uint8_t> plugin;  // the slot responsible, when one is
  bool settled = false;
  std::optional<std::uint32_t> suggested;
  bool operator==(const Measured&) const = default;
};
CV_RECORD(Measured, worst_us, plugin, settled, suggested)
CV_DEFAULT_FIELDS(Measured, plugin, suggested)

}  // namespace proto

CV_SERDE_EXTERN(proto::Fault)
CV_SERDE_EXTERN(proto::Health)
CV_SERDE_EXTERN(proto::ChainInfo)
CV_SERDE_EXTERN(proto::Measured)
