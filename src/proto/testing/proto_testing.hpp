#pragma once
// For tests of the records: GoogleTest prints every declared record by its debug text, and
// a few helpers read and write both notations.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/describe/enumerators.hpp>

#include "src/serde/api.hpp"
#include "platform/testing/source_dir.hpp"

namespace proto {

template <class T>
requires serde::detail::declared<T> || serde::detail::payload_enum<T> ||
    boost::describe::has_describe_enumerators<T>::value void
    PrintTo(const T& value, std::ostream* os) {
  *os << serde::to_debug(value);
}

namespace test {

// The refusal text a result carries (a read, a check or a repair that can fail), or
// "(read)" when it holds a value.
template <class R>
std::string refusal(const R& r) {
  return r ? std::string("(read)") : std::string(r.error());
}

// The error text of reading `text`, or "(read)" when it read.
template <class T>
std::string json_error(std::string_view text) {
  return refusal(serde::from_json<T>(text));
}
template <class T>
std::string text_error(std::string_view text) {
  return refusal(serde::from_text<T>(text));
}

// The value read from `text`; a failure to read fails the test and gives T{}.
template <class T>
T json(std::string_view text) {
  auto r = serde::from_json<T>(text);
  if (!r) {
    ADD_FAILURE() << text << ": " << r.error();
    return T{};
  }
  return std::move(*r);
}
template <class T>
T text(std::string_view text) {
  auto r = serde::from_text<T>(text);
  if (!r) {
    ADD_FAILURE() << text << ": " << r.error();
    return T{};
  }
  return std::move(*r);
}

// Writes v in JSON and in both layouts of the text notation and reads each back equal.
template <class T>
void expect_round_trip(const T& v) {
  const std::string json = serde::to_json(v);
  auto j = serde::from_json<T>(json);
  ASSERT_TRUE(j) << json << ": " << j.error();
  EXPECT_EQ(*j, v) << json;
  for (const auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    auto text = serde::to_text(v, layout);
    ASSERT_TRUE(text) << text.error();
    auto t = serde::from_text<T>(*text);
    ASSERT_TRUE(t) << *text << ": " << t.error();
    EXPECT_EQ(*t, v) << *text;
  }
}

// The golden file testdata/<name>, or empty when it can't be read. With CV_UPDATE_GOLDEN set
// in the environment the file is written from `actual` first.
inline std::string golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(::platform::testing::source_dir()) + "/testdata/" + name;
  if (std::getenv("CV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test
}  // namespace proto

#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)
