#pragma once
// Connections: one route from a source (hardware input, strip, solo bus, oscillator) to a
// destination (hardware output, strip input).

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/tap.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace source {
struct Hw {
  HwPort port;
  bool operator==(const Hw&) const = default;
};
CV_NEWTYPE(Hw, port)
// A strip's output, taken as its send says.
struct Strip {
  StripId id;
  Send send;
  bool operator==(const Strip&) const = default;
};
CV_RECORD(Strip, id, send)
struct Solo {
  std::uint8_t bus = 0;  // 0 the console's first bus, k the k-th of solo_buses
  bool operator==(const Solo&) const = default;
};
CV_NEWTYPE(Solo, bus)
struct Osc {
  std::uint8_t number = 0;  // place in the state's oscillators, not the oscillator's id
  bool operator==(const Osc&) const = default;
};
CV_NEWTYPE(Osc, number)
}  // namespace source

struct Source : std::variant<source::Hw, source::Strip, source::Solo, source::Osc> {
  using variant::variant;
  bool operator==(const Source&) const = default;
};
CV_VARIANT(Source)

namespace dest {
struct Hw {
  HwPort port;
  bool operator==(const Hw&) const = default;
};
CV_NEWTYPE(Hw, port)
struct Strip {
  StripId id;
  bool operator==(const Strip&) const = default;
};
CV_NEWTYPE(Strip, id)
}  // namespace dest

struct Dest : std::variant<dest::Hw, dest::Strip> {
  using variant::variant;
  bool operator==(const Dest&) const = default;
};
CV_VARIANT(Dest)

struct Connection {
  ConnId id;
  Source from;
  Dest to;
  std::optional<InputSlot> slot;  // the input slot of the destination strip it feeds
  bool on = true;
  float pan = 0.0f;
  float width = 1.0f;
  bool operator==(const Connection&) const = default;

  // The route's own linear gain: 0 while off; a Pre or Post send's level (nothing at or
  // below -90 dB); 1 for a Group send and for every source that is not a strip.
  float gain() const;
};
CV_RECORD(Connection, id, from, to, slot, on, pan, width)
CV_DEFAULT_FIELDS(Connection, slot, on, pan, width)

// New send levels of several routes, dB.
using SendLevels = std::vector<std::pair<ConnId, float>>;
// The two meter values of each watched route.
using ConnMeters = std::vector<std::pair<ConnId, std::array<float, 2>>>;

using Connections = std::vector<Connection>;

}  // namespace proto

CV_SERDE_EXTERN(proto::Source)
CV_SERDE_EXTERN(proto::Dest)
CV_SERDE_EXTERN(proto::Connection)
CV_SERDE_EXTERN(std::vector<proto::Connection>)
CV_SERDE_EXTERN(proto::SendLevels)
CV_SERDE_EXTERN(proto::ConnMeters)
