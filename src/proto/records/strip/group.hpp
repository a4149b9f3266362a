#pragma once
// Automix groups with a strip's membership, and what a control strip does for its members.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/serde/serde.hpp"

namespace proto {

struct AutomixGroup {
  std::string name;
  bool on = true;
  bool operator==(const AutomixGroup&) const = default;
};
CV_RECORD(AutomixGroup, name, on)
CV_DEFAULTS(AutomixGroup)

// A strip's membership in one automix group; both fields are required.
struct Automix {
  std::uint8_t group = 0;  // place in the state's automix list
  float weight_db = 0.0f;
  bool operator==(const Automix&) const = default;
};
CV_RECORD(Automix, group, weight_db)

// What a control strip does for the strips that list it in their `groups`.
struct Group {
  bool fader = true;             // a VCA on the members' faders
  bool mute = true;              // a mute group
  std::array<bool, 5> stages{};  // linked stock stages, Gate to Sat
  std::array<bool, 5> slots{};   // linked insert slots, slot 1 first
  bool operator==(const Group&) const = default;
};
CV_RECORD(Group, fader, mute, stages, slots)
CV_DEFAULTS(Group)

using AutomixGroups = std::vector<AutomixGroup>;

}  // namespace proto

CV_SERDE_EXTERN(proto::AutomixGroup)
CV_SERDE_EXTERN(proto::Automix)
CV_SERDE_EXTERN(proto::Group)
CV_SERDE_EXTERN(std::vector<proto::AutomixGroup>)
