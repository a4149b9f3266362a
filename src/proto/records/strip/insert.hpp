#pragma once
// What an insert slot holds: the built-in test delay or a VST3 plug-in, and the identity
// rules every process applies to inserts alike.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/serde/serde.hpp"

namespace proto {

namespace insert {
// The built-in test insert; the number sets its delay.
struct TestDelay {
  std::uint32_t n = 0;
  bool operator==(const TestDelay&) const = default;
};
CV_NEWTYPE(TestDelay, n)

struct Vst3 {
  std::string path;                 // the bundle on disk
  std::optional<std::string> name;  // the plug-in within the bundle
  bool off = false;
  float gain_db = 0.0f;
  float mix = 1.0f;
  std::uint32_t instance = 0;  // tells apart inserts of one plug-in on a strip; 0 unnumbered
  bool operator==(const Vst3&) const = default;
};
CV_RECORD(Vst3, path, name, off, gain_db, mix, instance)
CV_DEFAULT_FIELDS(Vst3, name, off, gain_db, mix, instance)
}  // namespace insert

inline constexpr std::uint32_t kMaxTestDelay = 1048576;
inline constexpr std::uint32_t kMaxInstance = 16777216;
inline constexpr std::size_t kMaxPathChars = 1024;
inline constexpr std::size_t kMaxPluginNameChars = 128;

struct InsertKind : std::variant<insert::TestDelay, insert::Vst3> {
  using variant::variant;
  bool operator==(const InsertKind&) const = default;

  const insert::Vst3* vst3() const { return std::get_if<insert::Vst3>(this); }
  insert::Vst3* vst3() { return std::get_if<insert::Vst3>(this); }

  // The same plug-in: equal test delays, or equal path and name with equal instance
  // numbers or one of them unnumbered. Off, gain and mix never count.
  bool same(const InsertKind& o) const;
  // The text shown for the insert: its name, else the file stem of its bundle path.
  std::string label() const;
  // Every field brought within its bound, for kinds that come from outside.
  InsertKind capped() const;
};
CV_VARIANT(InsertKind)

// A strip's insert slots; an absent entry is an empty slot.
using Inserts = std::vector<std::optional<InsertKind>>;

// Both empty, or the same plug-in whatever their instance numbers.
bool same_plugin(const std::optional<InsertKind>& a, const std::optional<InsertKind>& b);

// A 64-bit FNV-1a key of a plug-in's path and name; none for an empty slot or a test delay.
std::optional<std::uint64_t> plugin_key(const std::optional<InsertKind>& k);

// Gives every plug-in of `inserts` an instance number of 1 or more that no other entry
// holds, giving a plug-in that stayed in its slot its number from `before` back.
void number_plugins(Inserts& inserts, const Inserts& before);

}  // namespace proto

CV_SERDE_EXTERN(proto::InsertKind)
CV_SERDE_EXTERN(proto::Inserts)
