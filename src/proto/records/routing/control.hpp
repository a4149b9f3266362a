#pragma once
// Control bindings: one numbered place of the console's user-mapped controls tied to one
// console action.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/limits.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace place {
struct Rotary {
  std::uint8_t number = 0;
  bool operator==(const Rotary&) const = default;
};
CV_NEWTYPE(Rotary, number)
struct Push {
  std::uint8_t number = 0;
  bool operator==(const Push&) const = default;
};
CV_NEWTYPE(Push, number)
struct Soft {
  std::uint8_t number = 0;
  bool operator==(const Soft&) const = default;
};
CV_NEWTYPE(Soft, number)
struct Rec {
  std::uint8_t number = 0;
  bool operator==(const Rec&) const = default;
};
CV_NEWTYPE(Rec, number)
}  // namespace place

// Where a control sits: its kind and its number within the kind (0 to 15 are places of the
// console; the record holds any byte). Ordered by kind, then number.
struct Place : std::variant<place::Rotary, place::Push, place::Soft, place::Rec> {
  using variant::variant;
  bool operator==(const Place&) const = default;
  std::strong_ordering operator<=>(const Place& o) const {
    if (const auto c = index() <=> o.index(); c != 0) return c;
    return number() <=> o.number();
  }
  std::uint8_t number() const {
    return std::visit([](const auto& p) { return p.number; }, static_cast<const variant&>(*this));
  }
};
CV_VARIANT(Place)

struct Control {
  Place place;
  Target target;
  bool momentary = false;  // acts only while held
  bool invert = false;     // shows and drives its switch inverted
  std::string name;        // the user's name for it; at most 24 characters once tidied
  bool operator==(const Control&) const = default;

  // Clears momentary and invert on targets without an on and off state, makes FaderFlip
  // momentary and not inverted, and cuts the name to 24 characters. True when momentary,
  // invert or the name's length changed.
  bool tidy();
};
CV_RECORD(Control, place, target, momentary, invert, name)
CV_DEFAULT_FIELDS(Control, momentary, invert, name)

inline constexpr std::size_t kControlNameChars = 24;

using Controls = std::vector<Control>;

}  // namespace proto

template <>
struct std::hash<proto::Place> {
  std::size_t operator()(const proto::Place& p) const noexcept {
    return p.index() * 256 + p.number();
  }
};

CV_SERDE_EXTERN(proto::Place)
CV_SERDE_EXTERN(proto::Control)
CV_SERDE_EXTERN(std::vector<proto::Control>)
