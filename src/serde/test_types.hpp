/*
 * Declares the sample types that the serialization layer reads and writes in tests, each followed
 * by the CV_ macro that registers it. Route and Msg are sum types derived from std::variant, and
 * their alternatives live in the route and msg namespaces. Example and Kitchen gather plain
 * values, containers and those smaller types into wide records. Msg is recursive through
 * msg::Batch, so the order of declarations near the end matters. The types compare with ==, so
 * that a value read back can be checked against the one written.
 */
#pragma once
// A small record family that exercises every reading and writing rule of the layer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "src/serde/serde.hpp"

namespace toy {

struct StripId {
  std::uint32_t value = 0;
  bool operator==(const StripId&) const = default;
};
CV_TRANSPARENT(StripId, value)

enum class Mode { Auto, Manual, Off };
CV_ENUM(Mode, Auto, Manual, Off)

struct Window {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Window&) const = default;
};
CV_RECORD(Window, x, y)

namespace route {
struct Off {
  bool operator==(const Off&) const = default;
};
CV_UNIT(Off)
struct Strip {
  StripId id;
  bool operator==(const Strip&) const = default;
};
CV_NEWTYPE(Strip, id)
struct Port {
  std::string device;
  std::uint16_t channel = 0;
  bool operator==(const Port&) const = default;
};
CV_TUPLE(Port, device, channel)
struct Bus {
  std::uint8_t number = 0;
  // Starts true, so a Bus built with only a number already differs from one whose flags are all
  // cleared.
  bool pre = true;
  std::optional<std::uint8_t> tap;
  bool operator==(const Bus&) const = default;
};
CV_RECORD(Bus, number, pre, tap)
CV_DEFAULT_FIELDS(Bus, pre, tap)
CV_POSITIONAL_COMPLETE(Bus)
}  // namespace route

namespace route {
struct Win {
  Window window;
  bool operator==(const Win&) const = default;
};
CV_NEWTYPE(Win, window)
}  // namespace route

// Deriving from std::variant gives a distinct type that can be registered by itself, while the
// inherited constructors still let it be built from an alternative. A default Route holds
// route::Off, the first in the list.
struct Route : std::variant<route::Off, route::Strip, route::Port, route::Bus, route::Win> {
  using variant::variant;
  // Compares the variant base: two routes are equal when they hold the same alternative with equal
  // contents.
  bool operator==(const Route&) const = default;
};
CV_VARIANT(Route)

// The record of the file notation's own example.
struct Example {
  std::string name;
  float gain_db = 0;
  std::vector<std::uint32_t> ids;
  std::optional<float> pan;
  Mode mode = Mode::Auto;
  Route route;
  std::optional<Window> window;
  std::pair<std::int32_t, std::string> pair;
  std::vector<std::int32_t> empty;
  bool operator==(const Example&) const = default;
};
CV_RECORD(Example, name, gain_db, ids, pan, mode, route, window, pair, empty)

struct Gain {
  float db = 0;
  bool operator==(const Gain&) const = default;
};
CV_NEWTYPE(Gain, db)

struct Nothing {
  bool operator==(const Nothing&) const = default;
};
CV_UNIT(Nothing)

// Every kind of value, and every missing-field policy.
struct Kitchen {
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  bool flag = false;
  char32_t letter = U'a';
  std::string text;
  std::array<float, 3> bands{};
  std::tuple<std::uint8_t, bool, std::string> triple;
  std::map<std::string, std::int32_t> by_name;
  std::map<std::uint32_t, std::string> by_id;
  // A vector of pairs keeps its order and any repeated keys, which the two maps above do not, so
  // equality here depends on order.
  std::vector<std::pair<StripId, Mode>> keyed;
  std::optional<std::uint32_t> block = 32;  // required policy: missing reads absent
  Gain gain;
  Nothing nothing;
  // Never starts null, because operator== below dereferences it.
  std::shared_ptr<const Window> shared = std::make_shared<const Window>();
  // The trailing underscore is needed because float is a C++ keyword.
  bool float_ = false;   // wire name "float"
  float tempo = 0;       // absent-value 120
  bool follows = false;  // written only when true
  // Written by hand because a defaulted comparison would compare the addresses in shared, and two
  // equal Windows in separate allocations would differ. Both pointers must be non-null. A field
  // added to the record must be added here too. A NaN in any float makes a Kitchen unequal even to
  // itself.
  bool operator==(const Kitchen& o) const {
    return i8 == o.i8 && i16 == o.i16 && i32 == o.i32 && i64 == o.i64 && u8 == o.u8 &&
           u16 == o.u16 && u32 == o.u32 && u64 == o.u64 && f32 == o.f32 && f64 == o.f64 &&
           flag == o.flag && letter == o.letter && text == o.text && bands == o.bands &&
           triple == o.triple && by_name == o.by_name && by_id == o.by_id && keyed == o.keyed &&
           block == o.block && gain == o.gain && nothing == o.nothing && *shared == *o.shared &&
           float_ == o.float_ && tempo == o.tempo && follows == o.follows;
  }
};
CV_RECORD(Kitchen, i8, i16, i32, i64, u8, u16, u32, u64, f32, f64, flag, letter, text, bands,
          triple, by_name, by_id, keyed, block, gain, nothing, shared, float_, tempo, follows)
CV_DEFAULTS(Kitchen)

inline void serde_absent(Kitchen& k, std::string_view field) {
  // The member initializer gives 0 but absence gives 120, so the two cases can be told apart.
  // Other fields are left alone.
  if (field == "tempo") k.tempo = 120.0f;
}
inline bool serde_write_field(const Kitchen& k, std::string_view field) {
  // False only for follows when it is false; every other field name gives true.
  return field != "follows" || k.follows;
}

// A payload enum with a tuple variant and a struct variant with a defaulted last field,
// for the positional forms.
namespace msg {
struct Stop {
  bool operator==(const Stop&) const = default;
};
CV_UNIT(Stop)
struct Removed {
  StripId id;
  bool operator==(const Removed&) const = default;
};
CV_NEWTYPE(Removed, id)
struct Limit {
  std::uint8_t number = 0;
  Window window;
  bool operator==(const Limit&) const = default;
};
CV_TUPLE(Limit, number, window)
struct Slot {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  std::optional<StripId> strip;
  bool operator==(const Slot&) const = default;
};
CV_RECORD(Slot, layer, slot, strip)
struct Offer {
  std::string text;
  std::vector<std::pair<std::uint64_t, float>> raise;
  std::optional<std::string> then;
  bool operator==(const Offer&) const = default;
};
CV_RECORD(Offer, text, raise, then)
CV_DEFAULT_FIELDS(Offer, then)
struct Batch;
}  // namespace msg

// Declared early because Batch holds a vector of Msg, while Msg itself needs Batch complete as one
// of its alternatives.
struct Msg;
namespace msg {
struct Batch {
  std::vector<Msg> list;
  // Only declared here: comparing the vectors needs Msg complete, so the body comes after Msg.
  bool operator==(const Batch&) const;
};
CV_NEWTYPE(Batch, list)
}  // namespace msg

struct Msg : std::variant<msg::Stop, msg::Removed, msg::Limit, msg::Slot, msg::Offer, msg::Batch> {
  using variant::variant;
  bool operator==(const Msg&) const = default;
};
CV_VARIANT(Msg)

inline bool msg::Batch::operator==(const Batch& o) const {
  // Compares sizes and then elements in order, going down again through Msg when an element is
  // itself a Batch.
  return list == o.list;
}

}  // namespace toy
