#pragma once
// How a type tells the serialisation layer what it is. Declaring a type once covers
// both notations (compact JSON on the wire, the text notation on disk).
//
//   struct Hello { std::uint32_t protocol = 223; std::uint64_t mtime = 0; };
//   CV_RECORD(Hello, protocol, mtime)           record of named fields
//   CV_DEFAULTS(Hello)                          every missing field keeps its default
//   CV_DEFAULT_FIELDS(Hello, mtime)             only these fields keep their default
//   CV_POSITIONAL_COMPLETE(Hello)               the JSON array form must give every field,
//                                               defaulted ones included
//
//   struct StripId { std::uint32_t value = 0; };  CV_TRANSPARENT(StripId, value)   bare number
//   struct Gain { float db = 0; };                CV_NEWTYPE(Gain, db)             wrapper record
//   struct Pair { int a; int b; };                CV_TUPLE(Pair, a, b)             tuple record
//   struct Stopping {};                           CV_UNIT(Stopping)               unit
//
//   enum class Mode { Auto, Manual };  CV_ENUM(Mode, Auto, Manual)
//
//   Payload enums are std::variant (or a class derived from one, named with CV_VARIANT)
//   whose alternatives are declared as above: CV_UNIT alternatives are unit variants,
//   CV_NEWTYPE ones carry one value, CV_TUPLE ones several values, CV_RECORD ones named fields.
//
// Optional hooks, found by argument-dependent lookup in the type's namespace:
//   void serde_absent(T&, std::string_view field);      a missing defaulted field gets a value
//                                                        other than its default
//   bool serde_write_field(const T&, std::string_view); false leaves a field out when writing
//   bool serde_read(serde::Reader&, T&);                 a form of the type's own (both
//   void serde_write(serde::Writer&, const T&);          notations), replacing the generic one
//   bool serde_read_field(serde::Reader&, T&, std::string_view field, bool& handled);
//                                                        one field read its own way; set
//                                                        handled to take over that field
//   std::span<const serde::Alias<E>> serde_aliases(const E*);
//                                                        older names of a unit enum's
//                                                        variants, read but never written
//
// A member whose name ends in '_' (float_, auto_, template_) is written without the '_', so
// wire names that are C++ keywords keep their spelling. Boost.Describe lists at most 52
// members in one declaration; a bigger record lists the rest in a described base class
// (CV_RECORD_BASES), and its base members come first.

#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

namespace serde {

// A name a unit enum's reader takes as one of its variants (a variant's earlier name).
template <class E>
struct Alias {
  std::string_view name;
  E value;
};

enum class Shape : unsigned char { Record, Newtype, Transparent, Tuple, Unit };

namespace detail {
// True when `name` appears in the comma-separated list `list` (a stringised macro argument).
constexpr bool in_list(std::string_view name, std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\n')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\n')) item.remove_suffix(1);
    if (item.size() > 1 && item.back() == '_') item.remove_suffix(1);  // keyword members
    if (item == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}
}  // namespace detail
}  // namespace serde

#define CV_SERDE_NAME_(T)                                                     \
  [[maybe_unused]] constexpr std::string_view serde_name(const T*) noexcept { \
    return #T;                                                                \
  }
#define CV_SERDE_SHAPE_(T, S)                                                \
  [[maybe_unused]] constexpr ::serde::Shape serde_shape(const T*) noexcept { \
    return S;                                                                \
  }

#define CV_RECORD(T, ...)                     \
  BOOST_DESCRIBE_STRUCT(T, (), (__VA_ARGS__)) \
  CV_SERDE_NAME_(T)                           \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Record)

#define CV_RECORD_BASES(T, Bases, ...)           \
  BOOST_DESCRIBE_STRUCT(T, Bases, (__VA_ARGS__)) \
  CV_SERDE_NAME_(T)                              \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Record)

#define CV_NEWTYPE(T, field)            \
  BOOST_DESCRIBE_STRUCT(T, (), (field)) \
  CV_SERDE_NAME_(T)                     \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Newtype)

#define CV_TRANSPARENT(T, field)        \
  BOOST_DESCRIBE_STRUCT(T, (), (field)) \
  CV_SERDE_NAME_(T)                     \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Transparent)

#define CV_TUPLE(T, ...)                      \
  BOOST_DESCRIBE_STRUCT(T, (), (__VA_ARGS__)) \
  CV_SERDE_NAME_(T)                           \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Tuple)

#define CV_UNIT(T)                 \
  BOOST_DESCRIBE_STRUCT(T, (), ()) \
  CV_SERDE_NAME_(T)                \
  CV_SERDE_SHAPE_(T, ::serde::Shape::Unit)

#define CV_ENUM(E, ...) BOOST_DESCRIBE_ENUM(E, __VA_ARGS__)

// Names a payload enum (a class derived from std::variant) for error texts such as
// "struct variant Delta::Slot".
#define CV_VARIANT(E) CV_SERDE_NAME_(E)

#define CV_DEFAULTS(T)                                                                       \
  [[maybe_unused]] constexpr bool serde_field_default(const T*, std::string_view) noexcept { \
    return true;                                                                             \
  }

#define CV_POSITIONAL_COMPLETE(T) \
  [[maybe_unused]] constexpr bool serde_positional_complete(const T*) noexcept { return true; }

#define CV_DEFAULT_FIELDS(T, ...)                                                              \
  [[maybe_unused]] constexpr bool serde_field_default(const T*, std::string_view f) noexcept { \
    return ::serde::detail::in_list(f, #__VA_ARGS__);                                          \
  }
