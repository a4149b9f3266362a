#pragma once
// What every reader must keep: a value it accepts is written, and that text reads back to a
// value that writes the same text again, in both notations.

#include <cstdlib>
#include <string_view>

#include "src/serde/test_types.hpp"

namespace fuzz {

template <class T>
void check_written(const T& value) {
  const std::string json = serde::to_json(value);
  auto from_json = serde::from_json<T>(json);
  if (!from_json || serde::to_json(*from_json) != json) std::abort();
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
