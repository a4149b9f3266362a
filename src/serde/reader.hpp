#pragma once
// The pull interface every record reader is written against. Two notations implement it
// (JSON in json_reader.cpp, the text notation in text_reader.cpp); record code never
// sees which one it talks to.
//
// Every call returns false once reading has failed; the first failure is kept and the
// calls after it do nothing, so record code only has to stop at the first false.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/serde/declare.hpp"

namespace serde {

// How a record or struct variant arrived: named fields, or (JSON only) an array of the
// field values in declaration order.
enum class Form : unsigned char { Fields, Positional };

class Reader {
 public:
  virtual ~Reader() = default;
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return !failed_; }
  const std::string& error() const { return error_; }

  // Scalars. `type` names the wanted type in error texts ("u8", "i64").
  virtual bool boolean(bool& v) = 0;
  virtual bool signed_int(std::int64_t& v, std::int64_t lo, std::int64_t hi,
                          std::string_view type) = 0;
  virtual bool unsigned_int(std::uint64_t& v, std::uint64_t hi, std::string_view type) = 0;
  virtual bool real32(float& v) = 0;
  virtual bool real64(double& v) = 0;
  // `expected` names the wanted value when something other than a string stands there.
  virtual bool string(std::string& v, std::string_view expected = "a string") = 0;
  virtual bool character(char32_t& v) = 0;
  // The empty value: `()` in text, null in JSON. `expected` names it in error texts.
  virtual bool unit(std::string_view expected) = 0;

  // Optional values: `some` tells whether a value follows; option_end closes a present one.
  virtual bool option(bool& some) = 0;
  virtual bool option_end() = 0;

  // Growable lists. seq_next is asked before each element and consumes the closer when
  // there are no more.
  virtual bool seq_begin() = 0;
  virtual bool seq_next(bool& more) = 0;

  // Fixed groups: tuples, fixed arrays, tuple records and positional records.
  // tuple_next works like seq_next; tuple_end is called after the last wanted element
  // and refuses anything more.
  virtual bool tuple_begin(std::string_view expected) = 0;
  virtual bool tuple_next(bool& more) = 0;
  virtual bool tuple_end() = 0;

  // Maps: map_next before each entry; the key is read as a value with map_key(true)
  // in force (JSON keys are strings, numbers included), then map_value before the value.
  virtual bool map_begin() = 0;
  virtual bool map_next(bool& more) = 0;
  virtual void map_key(bool on) = 0;
  virtual bool map_value() = 0;

  // Records. field_next gives the next field name (valid until the next call) or consumes
  // the closer. A positional record continues with tuple_next / tuple_end.
  virtual bool record_begin(std::string_view name, Form& form, std::string_view expected) = 0;
  virtual bool field_next(std::string_view& key, bool& more) = 0;

  // A wrapper record around one value (not a transparent one).
  virtual bool wrapper_begin() = 0;
  virtual bool wrapper_end() = 0;

  // Enums: the variant's name (valid until the next call) and whether a payload follows.
  virtual bool enum_begin(std::string_view& variant, bool& payload) = 0;
  // A payload was given to a variant that has none.
  virtual bool unit_payload() = 0;
  // Opens the payload of a variant of the given shape; for a tuple variant the elements
  // follow as in a tuple, for a struct variant the fields as in a record.
  virtual bool payload_begin(Shape shape, Form& form, std::string_view expected) = 0;
  virtual bool payload_end(Shape shape) = 0;
  virtual bool enum_end() = 0;

  // Reads and drops one value of any form (an unknown field's value).
  virtual bool skip() = 0;

  // Failures. Each notation adds its position to the text.
  virtual bool fail(std::string_view message) = 0;
  virtual bool duplicate_field(std::string_view field, std::string_view record) = 0;
  virtual bool missing_field(std::string_view field, std::string_view record) = 0;

 protected:
  bool failed_ = false;
  std::string error_;
};

}  // namespace serde
