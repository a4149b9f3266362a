#pragma once
// What every reader must keep: a value it accepts is written, and that text reads back to a
// value that writes the same text again, in both notations. The exceptions come from the file
// notation: a float that is not finite, which the wire writes as null and reads back only
// where the float is optional, and a 128th level of nesting.

#include <cstdlib>
#include <string_view>

#include "src/serde/test_finite.hpp"
#include "src/serde/test_types.hpp"

namespace fuzz {

template <class T>
void check_written(const T& value) {
  const std::string json = serde::to_json(value);
  auto from_json = serde::from_json<T>(json);
  if (from_json) {
    if (serde::to_json(*from_json) != json) std::abort();
  } else if (serde::testing::nonfinite_paths(value).empty() &&
             !from_json.error().starts_with("recursion limit exceeded")) {
    // Only a float that is not finite (null on the wire) or a depth the file notation holds
    // and the wire does not (its budget is one level less) may keep the line from reading.
    std::abort();
  }
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    auto text = serde::to_text(value, layout);
    if (!text) continue;  // nested beyond what the notation holds
    auto from_text = serde::from_text<T>(*text);
    if (!from_text) std::abort();
    if (serde::to_text(*from_text, layout).value() != *text) std::abort();
  }
}

template <class T, class Read>
void try_read(std::string_view input, Read read) {
  if (auto value = read.template operator()<T>(input)) check_written(*value);
}

template <class Read>
void try_all(std::string_view input, Read read) {
  try_read<toy::Example>(input, read);
  try_read<toy::Kitchen>(input, read);
  try_read<toy::Msg>(input, read);
  try_read<toy::Route>(input, read);
}

}  // namespace fuzz
