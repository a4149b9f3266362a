// The wire notation's writer: compact JSON, one value, no white space.

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <vector>

#include "src/serde/api.hpp"
#include "src/serde/number.hpp"
#include "src/serde/utf8.hpp"

namespace serde {

namespace {
// Atomic because set_nonfinite_hook may store while another thread is writing. Null means no hook
// is called.
std::atomic<NonFiniteHook> nonfinite_hook{nullptr};
}  // namespace

// Replaces the hook for every JSON writer in the process. Passing null turns the reporting off and
// leaves the output as it was.
void set_nonfinite_hook(NonFiniteHook hook) {
  nonfinite_hook.store(hook);
}

namespace detail {

namespace {

// The wire has no number for a value that is not finite: it goes out as null, which no reader
// takes where a number is due, so the line fails loudly instead of carrying a wrong value.
template <class F>
void append_real(std::string& out, F v) {
  if (!std::isfinite(v)) {
    // The hook is loaded once into a local, so the pointer tested is the pointer called even if
    // another thread swaps it in between. It sees the value widened to double, before anything is
    // appended for it.
    if (auto hook = nonfinite_hook.load()) hook(static_cast<double>(v));
  }
  // Reached for non-finite values too, since append_json spells those as null itself.
  number::append_json(out, v);
}

// Turns a sequence of Writer calls into text appended to out_. first_ holds one entry per open
// bracket, true until that bracket has its first item, and this alone decides where commas go.
// Begin and end calls must therefore pair up, and an element, key or field call needs a bracket
// open.
class JsonWriter final : public Writer {
 public:
  // Keeps a reference, so out must outlive the writer. Text already in it stays. The reserve
  // spares reallocations up to 32 levels, and deeper nesting just grows the vector.
  explicit JsonWriter(std::string& out) : out_(out) { first_.reserve(32); }

  void boolean(bool v) override { out_.append(v ? "true" : "false"); }
  void signed_int(std::int64_t v) override { integer(v); }
  void unsigned_int(std::uint64_t v) override { integer(v); }
  void real32(float v) override { append_real(out_, v); }
  void real64(double v) override { append_real(out_, v); }
  void string(std::string_view v) override { quoted(v); }
  // Goes through quoted() as a one-character string, so the same escapes apply: U'\n' comes out as
  // a backslash and an n between quotes.
  void character(char32_t v) override {
    std::string s;
    utf8::encode(s, v);
    quoted(s);
  }
  void unit() override { out_.append("null"); }

  void none() override { out_.append("null"); }
  // A present value gets no mark of its own; only null tells an absent one.
  void some_begin() override {}
  void some_end() override {}

  void seq_begin() override { open('['); }
  void seq_element() override { separate(); }
  void seq_end() override { close(']'); }
  void tuple_begin() override { open('['); }
  void tuple_element() override { separate(); }
  void tuple_end() override { close(']'); }

  void map_begin() override { open('{'); }
  void map_key() override {
    separate();
    // JSON member names must be strings, so integer() adds quotes while this is set: the key 7
    // goes out as "7".
    key_ = true;
  }
  void map_value() override {
    // Must be cleared before the value is written, or an integer value would be quoted like its
    // key.
    key_ = false;
    out_.push_back(':');
  }
  void map_end() override { close('}'); }

  void record_begin(std::string_view) override { open('{'); }
  void field(std::string_view name) override {
    separate();
    out_.push_back('"');
    // The name is copied without the escaping of quoted(), so it must hold no quote, backslash or
    // control character.
    out_.append(name);
    out_.append("\":");
  }
  void record_end() override { close('}'); }

  void wrapper_begin(std::string_view) override {}
  void wrapper_end() override {}

  void unit_variant(std::string_view name) override {
    out_.push_back('"');
    out_.append(name);
    out_.push_back('"');
  }
  // Opens an object whose one member is named after the variant: a tuple variant A of 1 and 2
  // becomes {"A":[1,2]}. The outer brace bypasses open() because a single member needs no comma
  // tracking. For other shapes the payload follows the colon directly.
  void variant_begin(std::string_view name, Shape shape) override {
    out_.append("{\"");
    out_.append(name);
    out_.append("\":");
    if (shape == Shape::Tuple) open('[');
    if (shape == Shape::Record) open('{');
  }
  // Takes the same shape as variant_begin, since the inner bracket must be closed, and its first_
  // entry popped, before the outer brace.
  void variant_end(Shape shape) override {
    if (shape == Shape::Tuple) close(']');
    if (shape == Shape::Record) close('}');
    out_.push_back('}');
  }

 private:
  template <class I>
  void integer(I v) {
    // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (key_) out_.push_back('"');
    out_.append(buf, res.ptr);
    if (key_) out_.push_back('"');
  }

  void open(char c) {
    out_.push_back(c);
    first_.push_back(true);
  }
  void close(char c) {
    out_.push_back(c);
    first_.pop_back();
  }
  // For [1,2] the first call finds true, writes nothing and stores false; the second finds false
  // and writes the comma.
  void separate() {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }

  void quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
      // Unsigned, so that bytes from 0x80 up do not compare as negative where char is signed.
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
        out_.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      if (c >= 0x80) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(s, i, cp);
        if (len == 0) {
          out_.append("\xEF\xBF\xBD");  // not UTF-8: the replacement character
          // Skipping just one byte keeps the loop moving and lets a valid sequence starting at the
          // next byte still be found.
          ++i;
        } else {
          out_.append(s.substr(i, len));
          i += len;
        }
        continue;
      }
      ++i;
      switch (c) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\b':
          out_.append("\\b");
          break;
        case '\f':
          out_.append("\\f");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\r':
          out_.append("\\r");
          break;
        case '\t':
          out_.append("\\t");
          break;
        default:
          out_.append("\\u00");
          out_.push_back(hex[c >> 4]);
          out_.push_back(hex[c & 15]);
      }
    }
    out_.push_back('"');
  }

  std::string& out_;
  std::vector<bool> first_;
  bool key_ = false;
};

}  // namespace

// value has lost its type here, so it must point to what fn expects.
void write_json(std::string& out, WriteFn fn, const void* value) {
  JsonWriter w(out);
  fn(w, value);
}

}  // namespace detail
}  // namespace serde
