#pragma once
// The push interface every record writer is written against; implemented by the JSON
// writer and by the pretty and compact layouts of the text notation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/serde/declare.hpp"

namespace serde {

class Writer {
 public:
  virtual ~Writer() = default;
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writing fails only when a value nests too deep; the text is then unusable.
  bool ok() const { return !failed_; }
  const std::string& error() const { return error_; }

  virtual void boolean(bool v) = 0;
  virtual void signed_int(std::int64_t v) = 0;
  virtual void unsigned_int(std::uint64_t v) = 0;
  virtual void real32(float v) = 0;
  virtual void real64(double v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void character(char32_t v) = 0;
  virtual void unit() = 0;

  // Whether this is the debug text of log lines, where a type's own form may shorten
  // large payloads.
  virtual bool debug() const { return false; }
  virtual void none() = 0;
  virtual void some_begin() = 0;
  virtual void some_end() = 0;

  virtual void seq_begin() = 0;
  virtual void seq_element() = 0;
  virtual void seq_end() = 0;

  virtual void tuple_begin() = 0;
  virtual void tuple_element() = 0;
  virtual void tuple_end() = 0;

  virtual void map_begin() = 0;
  virtual void map_key() = 0;
  virtual void map_value() = 0;
  virtual void map_end() = 0;

  virtual void record_begin(std::string_view name) = 0;
  virtual void field(std::string_view name) = 0;
  virtual void record_end() = 0;

  // Declared tuple records and unit records; only the debug text names them.
  virtual void tuple_struct_begin(std::string_view) { tuple_begin(); }
  virtual void unit_struct(std::string_view) { unit(); }

  virtual void wrapper_begin(std::string_view name) = 0;
  virtual void wrapper_end() = 0;
  // Transparent values are bare in both notations; only the debug text names them.
  virtual void transparent_begin(std::string_view) {}
  virtual void transparent_end() {}

  virtual void unit_variant(std::string_view name) = 0;
  // A payload variant: a newtype's value, a tuple's elements (tuple_element before each)
  // or a struct's fields (field before each) follow.
  virtual void variant_begin(std::string_view name, Shape shape) = 0;
  virtual void variant_end(Shape shape) = 0;

 protected:
  bool failed_ = false;
  std::string error_;
};

}  // namespace serde
