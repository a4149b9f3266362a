// The debug text of a value: type and variant names with their payloads, as log lines
// print commands and the desktop keys its list rows.

#include <charconv>
#include <vector>

#include "src/serde/api.hpp"
#include "src/serde/number.hpp"
#include "src/serde/utf8.hpp"

namespace serde::detail {

namespace {

// Turns the write calls for one value into a single text, appended to a string the caller owns.
// write_debug hands the writer to a type's write function, and the calls arrive in reading order,
// nested values between the begin and end of their parent. Commas come from a stack with one flag
// per open sequence, tuple, map or record, so begin and end calls must pair up exactly. Strings
// and characters share one escaping routine.
class DebugWriter final : public Writer {
 public:
  explicit DebugWriter(std::string& out) : out_(out) {}
  bool debug() const override { return true; }

  void boolean(bool v) override { out_.append(v ? "true" : "false"); }
  void signed_int(std::int64_t v) override { integer(v); }
  void unsigned_int(std::uint64_t v) override { integer(v); }
  void real32(float v) override { number::append_text(out_, v); }
  void real64(double v) override { number::append_text(out_, v); }
  void string(std::string_view v) override { quoted(v, '"'); }
  void character(char32_t v) override {
    std::string s;
    utf8::encode(s, v);
    quoted(s, '\'');
  }
  void unit() override { out_.append("()"); }

  void none() override { out_.append("None"); }
  void some_begin() override { out_.append("Some("); }
  void some_end() override { out_.push_back(')'); }

  void seq_begin() override { open("["); }
  void seq_element() override { comma(); }
  void seq_end() override { close("]"); }

  void tuple_begin() override { open("("); }
  void tuple_element() override { comma(); }
  void tuple_end() override { close(")"); }
  void tuple_struct_begin(std::string_view name) override {
    out_.append(name);
    open("(");
  }
  void unit_struct(std::string_view name) override { out_.append(name); }

  void map_begin() override { open("{"); }
  void map_key() override { comma(); }
  void map_value() override { out_.append(": "); }
  void map_end() override { close("}"); }

  void record_begin(std::string_view name) override {
    out_.append(name);
    open("");
  }
  void field(std::string_view name) override {
    // The brace waits for the first field, so a record without fields prints as its bare name.
    // With two fields the flag goes from true to false, giving "Hello { protocol: 223, mtime: 0
    // }".
    out_.append(first_.back() ? " { " : ", ");
    first_.back() = false;
    out_.append(name).append(": ");
  }
  void record_end() override {
    if (!first_.back()) out_.append(" }");
    first_.pop_back();
  }

  // A wrapper holds one value, so no comma flag is pushed here and wrapper_end must not pop one.
  void wrapper_begin(std::string_view name) override {
    out_.append(name);
    out_.push_back('(');
  }
  void wrapper_end() override { out_.push_back(')'); }
  void transparent_begin(std::string_view name) override { wrapper_begin(name); }
  void transparent_end() override { wrapper_end(); }

  void unit_variant(std::string_view name) override { out_.append(name); }
  void variant_begin(std::string_view name, Shape shape) override {
    if (shape == Shape::Record) {
      record_begin(name);
    } else {
      out_.append(name);
      open("(");
    }
  }
  // Needs the same shape as variant_begin got: both branches pop the flag pushed there, but the
  // closing text differs.
  void variant_end(Shape shape) override {
    if (shape == Shape::Record) {
      record_end();
    } else {
      close(")");
    }
  }

 private:
  template <class I>
  void integer(I v) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the
    // conversion always fits.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }
  void open(std::string_view s) {
    out_.append(s);
    first_.push_back(true);
  }
  void close(std::string_view s) {
    out_.append(s);
    first_.pop_back();
  }
  void comma() {
    if (!first_.back()) out_.append(", ");
    first_.back() = false;
  }
  void quoted(std::string_view s, char quote) {
    out_.push_back(quote);
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp = 0;
      std::size_t len = utf8::decode(s, i, cp);
      // A byte that does not decode prints as U+FFFD and counts as one byte, so the loop moves on
      // and later text still shows.
      if (len == 0) {
        cp = 0xFFFD;
        len = 1;
      }
      i += len;
      // Only the quote in use gets a backslash; a double quote inside a character literal stays
      // bare.
      if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
        out_.push_back('\\');
        utf8::encode(out_, cp);
      } else if (cp == U'\n') {
        out_.append("\\n");
      } else if (cp == U'\r') {
        out_.append("\\r");
      } else if (cp == U'\t') {
        out_.append("\\t");
      } else if (cp < 0x20 || cp == 0x7F) {
        char buf[8];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
        out_.append("\\u{").append(buf, res.ptr).append("}");
      } else {
        utf8::encode(out_, cp);
      }
    }
    out_.push_back(quote);
  }

  std::string& out_;
  // The innermost open bracket is last; its flag is true until the first element or field is
  // written.
  std::vector<bool> first_;
};

}  // namespace

std::string write_debug(WriteFn fn, const void* value) {
  std::string out;
  DebugWriter w(out);
  fn(w, value);
  return out;
}

}  // namespace serde::detail
