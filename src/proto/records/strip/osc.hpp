#pragma once
// Test oscillators and the edits a client makes to one.

#include <cstdint>
#include <variant>
#include <vector>

#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"

namespace proto {

enum class OscSignal : std::uint8_t { Sine, Pink, Sweep, Chirp };
CV_ENUM(OscSignal, Sine, Pink, Sweep, Chirp)

struct Osc {
  std::uint32_t id = 0;  // what SetOsc names; its number is its place in the list
  bool on = false;
  OscSignal signal = OscSignal::Pink;
  float hz = 1000.0f;
  float secs = 4.0f;  // sweep length
  float level_db = -20.0f;
  bool operator==(const Osc&) const = default;

  // hz, secs and level_db clamped into their ranges, or "the frequency", "the sweep
  // length" or "the level" followed by " is not a number" for the first that is not finite.
  serde::Result<Osc> checked() const;
};
CV_RECORD(Osc, id, on, signal, hz, secs, level_db)
CV_DEFAULTS(Osc)

namespace osc_edit {
struct On {
  bool on = false;
  bool operator==(const On&) const = default;
};
CV_NEWTYPE(On, on)
struct Signal {
  OscSignal signal = OscSignal::Pink;
  bool operator==(const Signal&) const = default;
};
CV_NEWTYPE(Signal, signal)
struct Hz {
  float hz = 0;
  bool operator==(const Hz&) const = default;
};
CV_NEWTYPE(Hz, hz)
struct Secs {
  float secs = 0;
  bool operator==(const Secs&) const = default;
};
CV_NEWTYPE(Secs, secs)
struct Level {
  float db = 0;
  bool operator==(const Level&) const = default;
};
CV_NEWTYPE(Level, db)
}  // namespace osc_edit

// One change to one field of one oscillator.
struct OscEdit
    : std::variant<osc_edit::On, osc_edit::Signal, osc_edit::Hz, osc_edit::Secs, osc_edit::Level> {
  using variant::variant;
  bool operator==(const OscEdit&) const = default;

  // Sets the field the edit names, unchecked.
  void apply(Osc& osc) const;
};
CV_VARIANT(OscEdit)

using Oscs = std::vector<Osc>;

}  // namespace proto

CV_SERDE_EXTERN(proto::OscSignal)
CV_SERDE_EXTERN(proto::Osc)
CV_SERDE_EXTERN(proto::OscEdit)
CV_SERDE_EXTERN(std::vector<proto::Osc>)
