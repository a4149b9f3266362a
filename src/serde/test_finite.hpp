#pragma once
// For tests of what keeps floats finite: where in a value a float is NaN or infinite, as
// paths like `strips[2].fader_db`, found by writing the value as any writer would see it.

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/serde/serde.hpp"

namespace serde::testing {

namespace detail {

class FiniteScan final : public Writer {
 public:
  std::vector<std::string> found;

  void boolean(bool) override {}
  void signed_int(std::int64_t) override {}
  void unsigned_int(std::uint64_t) override {}
  void real32(float v) override { check(v); }
  void real64(double v) override { check(v); }
  void string(std::string_view) override {}
  void character(char32_t) override {}
  void unit() override {}

  void none() override {}
  void some_begin() override {}
  void some_end() override {}

  void seq_begin() override { open(""); }
  void seq_element() override { element(); }
  void seq_end() override { close(); }
  void tuple_begin() override { open(""); }
  void tuple_element() override { element(); }
  void tuple_end() override { close(); }
  void map_begin() override { open(""); }
  void map_key() override { element(); }
  void map_value() override {}
  void map_end() override { close(); }

  void record_begin(std::string_view) override { open(""); }
  void field(std::string_view name) override { frames_.back().current = "." + std::string(name); }
  void record_end() override { close(); }

  void wrapper_begin(std::string_view) override { open(""); }
  void wrapper_end() override { close(); }

  void unit_variant(std::string_view) override {}
  void variant_begin(std::string_view name, Shape) override { open(std::string(name)); }
  void variant_end(Shape) override { close(); }

 private:
  struct Frame {
    std::string prefix;   // a variant's name
    std::string current;  // the field, element or entry being written
    std::size_t next = 0;
  };

  void open(std::string prefix) { frames_.push_back({std::move(prefix), {}, 0}); }
  void close() { frames_.pop_back(); }
  void element() {
    Frame& f = frames_.back();
    f.current = "[" + std::to_string(f.next++) + "]";
  }

  template <class F>
  void check(F v) {
    if (std::isfinite(v)) return;
    std::string path;
    for (const auto& f : frames_) {
      if (!f.prefix.empty()) path += (path.empty() ? "" : ":") + f.prefix;
      path += f.current;
    }
    found.push_back(path.empty() ? "(the value)" : path);
  }

  std::vector<Frame> frames_;
};

}  // namespace detail

// Every place in `value` that holds a float that is not finite; empty when there is none.
template <class T>
std::vector<std::string> nonfinite_paths(const T& value) {
  detail::FiniteScan scan;
  serde::write(scan, value);
  return std::move(scan.found);
}

}  // namespace serde::testing
