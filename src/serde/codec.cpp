/*
 * Builds the error texts that the codec's templates report; as plain functions they are compiled
 * once and not per type.
 */
#include "src/serde/codec.hpp"

namespace serde::detail {

// For a Hello of two elements this gives "invalid length 2, expected struct Hello with 3
// elements".
std::string length_text(std::size_t n, std::string_view expected) {
  std::string m = "invalid length ";
  m.append(std::to_string(n)).append(", expected ").append(expected);
  return m;
}

// Lists the names in the order given, each in backquotes.
std::string unknown_variant_text(std::string_view name, const std::string_view* names,
                                 std::size_t count) {
  std::string m = "unknown variant `";
  m.append(name).append("`, expected one of ");
  for (std::size_t i = 0; i < count; ++i) {
    if (i) m.append(", ");
    m.append("`").append(names[i]).append("`");
  }
  return m;
}

std::string elements_text(std::string_view prefix, std::string_view name, std::size_t n) {
  std::string m(prefix);
  m.append(name).append(" with ").append(std::to_string(n));
  m.append(n == 1 ? " element" : " elements");
  return m;
}

std::string missing_field_text(std::string_view field) {
  std::string m = "missing field `";
  m.append(field).append("`");
  return m;
}

// Called for alternatives that need a payload, so the default case covers the newtype and
// transparent shapes. It hands back what r.fail answers.
bool payload_missing(Reader& r, Shape shape) {
  switch (shape) {
    case Shape::Tuple:
      return r.fail("invalid type: unit variant, expected tuple variant");
    case Shape::Record:
      return r.fail("invalid type: unit variant, expected struct variant");
    default:
      return r.fail("invalid type: unit variant, expected newtype variant");
  }
}

}  // namespace serde::detail
