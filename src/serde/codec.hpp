/*
 * Maps C++ types to calls on an abstract Reader or Writer, so one declaration of a type serves
 * every notation. read and write choose a branch at compile time, a type's own hook first, then
 * scalars, containers, enums, variants and declared records, and call themselves for each nested
 * part. Field and enumerator lists come from Boost.Describe; functions such as serde_shape take a
 * null pointer whose type alone selects the overload. Reading stops at the first false answer and
 * may leave the target partly filled, so a caller must not use a value whose read failed.
 */
#pragma once
// The generic reading and writing of every declared type, through the Reader and Writer
// interfaces. `serde::read` and `serde::write` are the two entry points; record families
// instantiate them once in their own .cpp with CV_SERDE_INSTANTIATE and declare them in
// their header with CV_SERDE_EXTERN.

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "src/serde/declare.hpp"
#include "src/serde/reader.hpp"
#include "src/serde/writer.hpp"

namespace serde {

// Declared ahead because the helpers below call these two for nested parts, while their bodies
// further down call the helpers.
template <class T>
bool read(Reader& r, T& v);
template <class T>
void write(Writer& w, const T& v);

namespace detail {

// These traits work by partial specialisation: the general template answers false and the one
// matching the container answers true.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};
// A pair counts as a tuple of two, so both share one branch for reading and one for writing.
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<std::shared_ptr<T>> : std::true_type {};

// Has no body, since only its return type is used. A class derived from std::variant converts to
// its base for this call, which lets the alternatives be deduced for it as well.
template <class... Ts>
std::variant<Ts...> variant_base(const std::variant<Ts...>&);
// True for std::variant itself and for a type publicly derived from one, such as ToUi.
template <class T>
concept payload_enum = requires(const T& t) {
  detail::variant_base(t);
};
// The plain std::variant behind V; std::variant_size and std::variant_alternative are not
// specialised for derived classes, so the variant code below asks this type.
template <class T>
using variant_base_t = decltype(detail::variant_base(std::declval<const T&>()));

template <class T>
concept declared = requires {
  serde_shape(static_cast<const T*>(nullptr));
};
template <class T>
concept named = requires {
  serde_name(static_cast<const T*>(nullptr));
};

template <class T>
constexpr Shape shape_of() {
  return serde_shape(static_cast<const T*>(nullptr));
}
template <class T>
constexpr std::string_view name_of() {
  // A type without a serde_name is called "enum", so an error text may then begin "struct variant
  // enum::" before the alternative's name.
  if constexpr (named<T>) {
    return serde_name(static_cast<const T*>(nullptr));
  } else {
    return "enum";
  }
}

// The order of this list is the order in which fields are written and positional elements are
// read, so reordering a record's described members changes its wire form.
template <class T>
using members_t = boost::describe::describe_members<T, boost::describe::mod_public |
                                                           boost::describe::mod_inherited>;

// Member names ending in '_' stand for wire names that are C++ keywords.
constexpr std::string_view wire_name(std::string_view member) {
  // One underscore is removed: "class_" becomes "class", "a__" becomes "a_", and a lone "_" stays
  // because the name may not become empty.
  if (member.size() > 1 && member.back() == '_') member.remove_suffix(1);
  return member;
}

template <class T>
constexpr bool field_defaulted(std::string_view field) {
  // A type opts in by providing serde_field_default; without it, none of its fields counts as
  // defaulted.
  if constexpr (requires { serde_field_default(static_cast<const T*>(nullptr), field); }) {
    return serde_field_default(static_cast<const T*>(nullptr), field);
  } else {
    return false;
  }
}

// Field tables of a record, built at compile time. Position i means the same member in L, names
// and defaulted, and the functions below pass fields around as that index.
template <class T>
struct RecordInfo {
  using L = members_t<T>;
  static constexpr std::size_t size = boost::mp11::mp_size<L>::value;
  static constexpr auto names = [] {
    std::array<std::string_view, size> a{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<L>([&](auto d) { a[i++] = wire_name(d.name); });
    return a;
  }();
  static constexpr auto defaulted = [] {
    std::array<bool, size> a{};
    // The hook receives the wire name, with its trailing underscore already removed, and has to
    // compare against that.
    for (std::size_t i = 0; i < size; ++i) a[i] = field_defaulted<T>(names[i]);
    return a;
  }();
};

std::string length_text(std::size_t n, std::string_view expected);
std::string unknown_variant_text(std::string_view name, const std::string_view* names,
                                 std::size_t count);
std::string elements_text(std::string_view prefix, std::string_view name, std::size_t n);
std::string missing_field_text(std::string_view field);
bool payload_missing(Reader& r, Shape shape);

template <class T>
constexpr std::string_view int_name() {
  // The name serves error texts. An integer type that is none of the fixed-width ones takes the 64
  // bit name of its signedness, while its real range still comes from numeric_limits.
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_signed_v<T>)
    return "i64";
  else
    return "u64";
}

// Missing fields after a record was read: the first required one is refused; defaulted
// ones keep the value of T{} or take their absent-value.
// `absent` is false for the positional form, whose missing trailing fields keep T{}'s values.
template <class T, std::size_t N>
bool finish_record(Reader& r, T& v, const std::bitset<N>& seen, std::size_t from,
                   std::string_view record, bool absent = true) {
  using Info = RecordInfo<T>;
  // mp_for_each cannot be left early, so once a field is refused the remaining visits return at
  // once and the first error stands.
  bool ok = true;
  std::size_t i = 0;
  boost::mp11::mp_for_each<typename Info::L>([&](auto d) {
    const std::size_t idx = i++;
    // The positional form does not mark fields in seen; it passes the number already read as from.
    // A Meters array of five elements arrives with from 5, and fields 0 to 4 are passed over.
    if (!ok || idx < from || seen[idx]) return;
    using M = std::remove_cvref_t<decltype(v.*d.pointer)>;
    // Tested before the optional case, so a defaulted optional keeps its initial value instead of
    // being reset.
    if (Info::defaulted[idx]) {
      if constexpr (requires { serde_absent(v, std::string_view{}); }) {
        if (absent) serde_absent(v, Info::names[idx]);
      }
    } else if constexpr (is_optional<M>::value) {
      (v.*d.pointer).reset();
    } else {
      ok = r.missing_field(Info::names[idx], record);
    }
  });
  return ok;
}

template <class T>
bool read_field(Reader& r, T& v, std::size_t idx) {
  using L = typename RecordInfo<T>::L;
  // A type's serde_read_field is asked first. When it leaves handled false its result is ignored
  // and the generic read goes on with the same Reader, so it must not have consumed input by then.
  if constexpr (requires(bool& handled) { serde_read_field(r, v, std::string_view{}, handled); }) {
    bool handled = false;
    const bool ok = serde_read_field(r, v, RecordInfo<T>::names[idx], handled);
    if (handled) return ok;
  }
  // Turns the runtime index into a compile-time one, which selects the member and its type. idx
  // must be below the field count; both callers check that first.
  return boost::mp11::mp_with_index<RecordInfo<T>::size>(idx, [&](auto I) {
    using D = boost::mp11::mp_at_c<L, decltype(I)::value>;
    return serde::read(r, v.*D::pointer);
  });
}

template <class T>
std::size_t find_field(std::string_view key, std::size_t hint) {
  using Info = RecordInfo<T>;
  // The hint is the field after the last one read, so input in declared order matches at the first
  // comparison. After the last field the hint equals size, hence the bound check.
  if (hint < Info::size && Info::names[hint] == key) return hint;
  for (std::size_t i = 0; i < Info::size; ++i)
    if (Info::names[i] == key) return i;
  // The field count stands for "no such field".
  return Info::size;
}

// The body of a record or struct variant after its opener.
template <class T>
bool read_fields(Reader& r, T& v, Form form, std::string_view name,
                 std::string_view elements_prefix) {
  using Info = RecordInfo<T>;
  // One bit per field that was read by name; it serves to find duplicates and missing fields.
  std::bitset<Info::size + 1> seen;
  if (form == Form::Positional) {
    for (std::size_t i = 0; i < Info::size; ++i) {
      bool more = false;
      if (!r.tuple_next(more)) return false;
      if (!more) {
        // A type that provides serde_positional_complete must be given all its elements; other
        // types may stop early when the fields left are all defaulted.
        constexpr bool complete = requires {
          serde_positional_complete(static_cast<const T*>(nullptr));
        };
        // Looks for a field that may not be left out. Meters with four elements stops at i = 4,
        // devices is required, and the error says length 4 of 15; with five elements the loop
        // finds nothing. An optional field that is not defaulted is refused here too, unlike in
        // the named form.
        for (std::size_t j = i; j < Info::size; ++j)
          if (complete || !Info::defaulted[j])
            return r.fail(length_text(i, elements_text(elements_prefix, name, Info::size)));
        // tuple_next has already reported the end here, so tuple_end is not called. Passing false
        // keeps the absent-value hook out.
        return finish_record(r, v, seen, i, name, false);
      }
      if (!read_field(r, v, i)) return false;
    }
    // All fields are read but the end has not been seen yet; an extra element, as in [223,0,1,7]
    // for Hello, is refused at this step.
    return r.tuple_end();
  }
  std::size_t hint = 0;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!r.field_next(key, more)) return false;
    if (!more) break;
    const std::size_t idx = find_field<T>(key, hint);
    if (idx == Info::size) {
      // An unknown field is passed over together with its value, so a peer may send fields this
      // build does not know.
      if (!r.skip()) return false;
      continue;
    }
    // Refused before the second value is read, so it cannot overwrite the first. Unknown fields
    // are not tracked, and a repeated one is skipped again.
    if (seen[idx]) return r.duplicate_field(Info::names[idx], name);
    if (!read_field(r, v, idx)) return false;
    seen[idx] = true;
    hint = idx + 1;
  }
  // Starts from field 0, because named fields can arrive in any order and only seen tells which
  // are missing.
  return finish_record(r, v, seen, 0, name);
}

template <class T>
void write_fields(Writer& w, const T& v) {
  using Info = RecordInfo<T>;
  std::size_t i = 0;
  boost::mp11::mp_for_each<typename Info::L>([&](auto d) {
    // The index advances before the hook can leave a field out; otherwise the following members
    // would be written under the wrong names.
    const std::string_view field = Info::names[i++];
    if constexpr (requires { serde_write_field(v, std::string_view{}); }) {
      // A false answer drops the whole field, which is why this comes before its name is written.
      if (!serde_write_field(v, field)) return;
    }
    w.field(field);
    serde::write(w, v.*d.pointer);
  });
}

// Elements of a tuple-like value (tuple record, std::tuple, std::pair, std::array).
template <std::size_t N, class Get>
bool read_elements(Reader& r, std::string_view expected, Get&& get) {
  // As in finish_record, the flag turns the remaining visits into no-ops after a failure. The
  // index arrives as a compile-time constant, so get can return a reference of a different type
  // for each element.
  bool ok = true;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
    if (!ok) return;
    bool more = false;
    if (!r.tuple_next(more)) {
      ok = false;
    } else if (!more) {
      // The index of the element that is missing equals the number read: two values for a tuple of
      // three give "invalid length 2, expected a tuple of size 3".
      ok = r.fail(length_text(decltype(I)::value, expected));
    } else {
      ok = serde::read(r, get(I));
    }
  });
  // Reached with ok only after N elements, so an (N+1)th is left for tuple_end to refuse.
  return ok && r.tuple_end();
}

template <class E>
bool read_unit_enum(Reader& r, E& v) {
  using D = boost::describe::describe_enumerators<E>;
  // Used for the error text. Enumerator names are taken as they are, without the underscore rule
  // of field names.
  static constexpr auto names = [] {
    std::array<std::string_view, boost::mp11::mp_size<D>::value> a{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<D>([&](auto d) { a[i++] = d.name; });
    return a;
  }();
  std::string_view name;
  bool payload = false;
  if (!r.enum_begin(name, payload)) return false;
  bool found = false;
  boost::mp11::mp_for_each<D>([&](auto d) {
    if (!found && name == d.name) {
      v = d.value;
      found = true;
    }
  });
  // Aliases are further names accepted when reading. Writing uses the enumerator's own name, so a
  // value read through an alias is written back under that name.
  if constexpr (requires { serde_aliases(static_cast<const E*>(nullptr)); }) {
    const auto aliases = serde_aliases(static_cast<const E*>(nullptr));
    for (const auto& a : aliases) {
      if (!found && name == a.name) {
        v = a.value;
        found = true;
      }
    }
    if (!found) {
      // The error lists the enumerators first and the aliases after them.
      std::vector<std::string_view> all(names.begin(), names.end());
      for (const auto& a : aliases) all.push_back(a.name);
      return r.fail(unknown_variant_text(name, all.data(), all.size()));
    }
  }
  if (!found) return r.fail(unknown_variant_text(name, names.data(), names.size()));
  // A notation may attach a payload even to a plain name; the Reader decides whether it counts as
  // empty.
  if (payload && !r.unit_payload()) return false;
  return r.enum_end();
}

template <class E>
void write_unit_enum(Writer& w, E v) {
  std::string_view name;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
    // v must be one of the described enumerators. The search runs to the end, so when two share a
    // value the last one described gives the name.
    if (d.value == v) name = d.name;
  });
  w.unit_variant(name);
}

template <class A>
bool read_payload(Reader& r, A& alt, std::string_view enum_name, bool payload) {
  constexpr Shape shape = shape_of<A>();
  constexpr std::string_view name = serde_name(static_cast<const A*>(nullptr));
  if constexpr (shape == Shape::Unit) {
    // An alternative without data needs no payload, and one that is present must pass as a unit.
    return !payload || r.unit_payload();
  } else {
    // The bare name "Hello" where an object is due ends here with "invalid type: unit variant,
    // expected newtype variant".
    if (!payload) return payload_missing(r, shape);
    // Stays empty for newtype and transparent alternatives, whose single member reports its own
    // type errors.
    std::string expected;
    if constexpr (shape == Shape::Tuple) {
      expected.append("tuple variant ").append(enum_name).append("::").append(name);
    } else if constexpr (shape == Shape::Record) {
      expected.append("struct variant ").append(enum_name).append("::").append(name);
    }
    Form form = Form::Fields;
    if (!r.payload_begin(shape, form, expected)) return false;
    if constexpr (shape == Shape::Newtype || shape == Shape::Transparent) {
      using L = members_t<A>;
      using D = boost::mp11::mp_front<L>;
      // The single member is the payload itself, so no field name appears around it.
      if (!serde::read(r, alt.*D::pointer)) return false;
    } else if constexpr (shape == Shape::Tuple) {
      using L = members_t<A>;
      constexpr std::size_t n = boost::mp11::mp_size<L>::value;
      const std::string with = elements_text("", expected, n);
      // The lambda returns a reference to the member; returning by value would fill a copy and
      // leave alt unchanged.
      const bool ok = read_elements<n>(
          r, with, [&](auto I) -> auto& {
            return alt.*boost::mp11::mp_at_c<L, decltype(I)::value>::pointer;
          });
      if (!ok) return false;
    } else {
      // read_fields adds the alternative's name and field count to this prefix when it reports a
      // wrong length.
      std::string prefix("struct variant ");
      prefix.append(enum_name).append("::");
      if (!read_fields(r, alt, form, name, prefix)) return false;
    }
    return r.payload_end(shape);
  }
}

template <class V>
bool read_variant(Reader& r, V& out) {
  using Base = variant_base_t<V>;
  constexpr std::size_t n = std::variant_size_v<Base>;
  static constexpr auto names = [] {
    std::array<std::string_view, n> a{};
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<n>>([&](auto I) {
      using A = std::variant_alternative_t<decltype(I)::value, Base>;
      a[decltype(I)::value] = serde_name(static_cast<const A*>(nullptr));
    });
    return a;
  }();
  std::string_view name;
  bool payload = false;
  if (!r.enum_begin(name, payload)) return false;
  // n means not found, as valid indexes end at n - 1.
  std::size_t idx = n;
  for (std::size_t i = 0; i < n; ++i)
    if (names[i] == name) {
      idx = i;
      break;
    }
  if (idx == n) return r.fail(unknown_variant_text(name, names.data(), n));
  const bool ok = boost::mp11::mp_with_index<n>(idx, [&](auto I) {
    using A = std::variant_alternative_t<decltype(I)::value, Base>;
    // The alternative is built aside and moved in after its payload has been read, so a bad
    // payload leaves the previous value of out in place. Each alternative therefore needs a
    // default constructor.
    A alt{};
    if (!read_payload(r, alt, name_of<V>(), payload)) return false;
    static_cast<Base&>(out).template emplace<decltype(I)::value>(std::move(alt));
    return true;
  });
  // By now out already holds the new alternative, even if closing the enum fails.
  return ok && r.enum_end();
}

template <class V>
void write_variant(Writer& w, const V& v) {
  // Visits the std::variant base of v, so derived types such as ToUi go the same way as a plain
  // variant.
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        constexpr Shape shape = shape_of<A>();
        constexpr std::string_view name = serde_name(static_cast<const A*>(nullptr));
        if constexpr (shape == Shape::Unit) {
          w.unit_variant(name);
        } else {
          w.variant_begin(name, shape);
          if constexpr (shape == Shape::Newtype || shape == Shape::Transparent) {
            using D = boost::mp11::mp_front<members_t<A>>;
            serde::write(w, alt.*D::pointer);
          } else if constexpr (shape == Shape::Tuple) {
            // Members are written in described order, the order in which read_payload takes them
            // back.
            boost::mp11::mp_for_each<members_t<A>>([&](auto d) {
              w.tuple_element();
              serde::write(w, alt.*d.pointer);
            });
          } else {
            write_fields(w, alt);
          }
          w.variant_end(shape);
        }
      },
      static_cast<const variant_base_t<V>&>(v));
}

}  // namespace detail

template <class T>
bool read(Reader& r, T& v) {
  using namespace detail;
  // A type's own serde_read comes before all other branches, so it can replace the generic form
  // even for a type that would match one below.
  if constexpr (requires { serde_read(r, v); }) {
    return serde_read(r, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool and char32_t are integral types too, so they have to be tested before the integer
    // branches.
    return r.boolean(v);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return r.character(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // Read at 64 bits, with the limits of T handed to the Reader to check, so the narrowing cast
    // after a success loses nothing.
    std::int64_t x = 0;
    if (!r.signed_int(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                      int_name<T>()))
      return false;
    v = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    // Only an upper limit is passed. A negative number is the Reader's to refuse: -1 for a 32 bit
    // field gives "invalid value: integer `-1`, expected u32".
    std::uint64_t x = 0;
    if (!r.unsigned_int(x, std::numeric_limits<T>::max(), int_name<T>())) return false;
    v = static_cast<T>(x);
    return true;
  } else if constexpr (std::is_same_v<T, float>) {
    return r.real32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.real64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.string(v);
  } else if constexpr (is_optional<T>::value) {
    bool some = false;
    if (!r.option(some)) return false;
    if (!some) {
      v.reset();
      return true;
    }
    // Read into a fresh value, so a failure leaves the old content of v as it was.
    typename T::value_type x{};
    if (!serde::read(r, x)) return false;
    v = std::move(x);
    return r.option_end();
  } else if constexpr (is_shared<T>::value) {
    // Fills a new object, with const removed so that it can be written to. Other holders of the
    // old pointer keep what they had, and after a successful read v is not null.
    auto x = std::make_shared<std::remove_const_t<typename T::element_type>>();
    if (!serde::read(r, *x)) return false;
    v = std::move(x);
    return true;
  } else if constexpr (is_vector<T>::value) {
    // Earlier elements go before the first token is read, so a failed read does not bring them
    // back.
    v.clear();
    if (!r.seq_begin()) return false;
    for (;;) {
      bool more = false;
      if (!r.seq_next(more)) return false;
      // seq_next reports the end itself, so a sequence has no separate closing call when reading;
      // maps work the same way.
      if (!more) return true;
      // The element is added first and read in place, so after a failure the last one may be half
      // filled.
      if (!serde::read(r, v.emplace_back())) return false;
    }
  } else if constexpr (is_map<T>::value) {
    v.clear();
    if (!r.map_begin()) return false;
    for (;;) {
      bool more = false;
      if (!r.map_next(more)) return false;
      if (!more) return true;
      typename T::key_type key{};
      // Tells the Reader that the next value is a map key. The mark is taken off before the result
      // is tested, so it is cleared on failure too.
      r.map_key(true);
      const bool key_ok = serde::read(r, key);
      r.map_key(false);
      if (!key_ok || !r.map_value()) return false;
      typename T::mapped_type value{};
      if (!serde::read(r, value)) return false;
      // The last value wins for a repeated key, whereas a repeated record field is refused.
      v.insert_or_assign(std::move(key), std::move(value));
    }
  } else if constexpr (is_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const std::string expected = "an array of length " + std::to_string(n);
    if (!r.tuple_begin(expected)) return false;
    for (std::size_t i = 0; i < n; ++i) {
      bool more = false;
      if (!r.tuple_next(more)) return false;
      // One number for an array of two gives "invalid length 1, expected an array of length 2"; a
      // third is refused by tuple_end.
      if (!more) return r.fail(length_text(i, expected));
      if (!serde::read(r, v[i])) return false;
    }
    return r.tuple_end();
  } else if constexpr (is_tuple<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const std::string expected = "a tuple of size " + std::to_string(n);
    if (!r.tuple_begin(expected)) return false;
    return read_elements<n>(
        r, expected, [&](auto I) -> auto& { return std::get<decltype(I)::value>(v); });
  } else if constexpr (boost::describe::has_describe_enumerators<T>::value) {
    return read_unit_enum(r, v);
  } else if constexpr (payload_enum<T>) {
    return read_variant(r, v);
  } else if constexpr (declared<T>) {
    constexpr Shape shape = shape_of<T>();
    constexpr std::string_view name = name_of<T>();
    using L = members_t<T>;
    if constexpr (shape == Shape::Transparent) {
      // A transparent type leaves no trace in the input: its one member is read as if it stood
      // there alone.
      return serde::read(r, v.*boost::mp11::mp_front<L>::pointer);
    } else if constexpr (shape == Shape::Newtype) {
      // Unlike a transparent type, a newtype tells the Reader where it begins and ends, so a
      // notation can require something around the member.
      if (!r.wrapper_begin()) return false;
      if (!serde::read(r, v.*boost::mp11::mp_front<L>::pointer)) return false;
      return r.wrapper_end();
    } else if constexpr (shape == Shape::Unit) {
      return r.unit(std::string("unit struct ").append(name));
    } else if constexpr (shape == Shape::Tuple) {
      constexpr std::size_t n = boost::mp11::mp_size<L>::value;
      const std::string expected = std::string("tuple struct ").append(name);
      if (!r.tuple_begin(expected)) return false;
      return read_elements<n>(
          r, elements_text("tuple struct ", name, n), [&](auto I) -> auto& {
            return v.*boost::mp11::mp_at_c<L, decltype(I)::value>::pointer;
          });
    } else {
      const std::string expected = std::string("struct ").append(name);
      Form form = Form::Fields;
      // The Reader sets form from what it finds: {"version":223,...} is read by field names and
      // [223,0,1] by position.
      if (!r.record_begin(name, form, expected)) return false;
      return read_fields(r, v, form, name, "struct ");
    }
  } else {
    // The condition depends on T, so it fails only when this branch is compiled for a type that no
    // other branch took.
    static_assert(sizeof(T) == 0, "serde: this type is not declared for serialisation");
    return false;
  }
}

template <class T>
void write(Writer& w, const T& v) {
  using namespace detail;
  // Asked first, as in read; a type with both hooks has to keep the two forms matching.
  if constexpr (requires { serde_write(w, v); }) {
    serde_write(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    w.character(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.signed_int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_int(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.real32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.real64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (is_optional<T>::value) {
    // On the wire a present float that is not finite is null like an absent one, and reads
    // back absent.
    if (!v) {
      w.none();
    } else {
      w.some_begin();
      serde::write(w, *v);
      w.some_end();
    }
  } else if constexpr (is_shared<T>::value) {
    if (v) {
      serde::write(w, *v);
    } else {
      // A null pointer is written as a default value, because read expects a value here and has no
      // form for null.
      serde::write(w, std::remove_const_t<typename T::element_type>{});
    }
  } else if constexpr (is_vector<T>::value) {
    w.seq_begin();
    for (const auto& x : v) {
      w.seq_element();
      serde::write(w, x);
    }
    w.seq_end();
  } else if constexpr (is_map<T>::value) {
    w.map_begin();
    // std::map iterates in key order, so equal maps give the same text.
    for (const auto& [key, value] : v) {
      w.map_key();
      serde::write(w, key);
      w.map_value();
      serde::write(w, value);
    }
    w.map_end();
  } else if constexpr (is_array<T>::value) {
    w.tuple_begin();
    for (const auto& x : v) {
      w.tuple_element();
      serde::write(w, x);
    }
    w.tuple_end();
  } else if constexpr (is_tuple<T>::value) {
    w.tuple_begin();
    // The comma fold runs from left to right, so each element is announced right before its value.
    std::apply([&](const auto&... xs) { ((w.tuple_element(), serde::write(w, xs)), ...); }, v);
    w.tuple_end();
  } else if constexpr (boost::describe::has_describe_enumerators<T>::value) {
    write_unit_enum(w, v);
  } else if constexpr (payload_enum<T>) {
    write_variant(w, v);
  } else if constexpr (declared<T>) {
    constexpr Shape shape = shape_of<T>();
    constexpr std::string_view name = name_of<T>();
    using L = members_t<T>;
    if constexpr (shape == Shape::Transparent) {
      // The name goes to the Writer although reading a transparent type makes no matching call, so
      // output that depends on the name must still be readable as the bare member.
      w.transparent_begin(name);
      serde::write(w, v.*boost::mp11::mp_front<L>::pointer);
      w.transparent_end();
    } else if constexpr (shape == Shape::Newtype) {
      w.wrapper_begin(name);
      serde::write(w, v.*boost::mp11::mp_front<L>::pointer);
      w.wrapper_end();
    } else if constexpr (shape == Shape::Unit) {
      w.unit_struct(name);
    } else if constexpr (shape == Shape::Tuple) {
      w.tuple_struct_begin(name);
      boost::mp11::mp_for_each<L>([&](auto d) {
        w.tuple_element();
        serde::write(w, v.*d.pointer);
      });
      // Plain tuples and tuple structs open differently and share this closing call.
      w.tuple_end();
    } else {
      w.record_begin(name);
      // Goes between record_begin and record_end even when a hook leaves out all the fields, so an
      // empty record is still opened and closed.
      write_fields(w, v);
      w.record_end();
    }
  } else {
    static_assert(sizeof(T) == 0, "serde: this type is not declared for serialisation");
  }
}

}  // namespace serde

// Declares in a header that T's reading and writing are instantiated in one .cpp.
#define CV_SERDE_EXTERN(T)                                   \
  extern template bool serde::read<T>(::serde::Reader&, T&); \
  extern template void serde::write<T>(::serde::Writer&, const T&);

// Use once per type, outside any namespace and where the types of all its members are complete. A
// type declared with CV_SERDE_EXTERN but not instantiated fails at link time.
#define CV_SERDE_INSTANTIATE(T)                       \
  template bool serde::read<T>(::serde::Reader&, T&); \
  template void serde::write<T>(::serde::Writer&, const T&);

// The two halves apart, for the largest variants: each half in a file of its own compiles in
// parallel and in half the memory.
#define CV_SERDE_INSTANTIATE_READ(T) template bool serde::read<T>(::serde::Reader&, T&);
// Goes together with the READ half: a type declared extern needs both, each in exactly one .cpp.
#define CV_SERDE_INSTANTIATE_WRITE(T) template void serde::write<T>(::serde::Writer&, const T&);
