// The wire notation's reader: a pull tokenizer over one JSON text that reads straight
// into records, with no document tree. Error texts and positions follow the engine line
// protocol: "<description> at line L column C".

#include "src/serde/api.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "src/serde/number.hpp"
#include "src/serde/utf8.hpp"

namespace serde::detail {

namespace {

// Arrays and objects nested over a whole text, as the file reader counts them.
constexpr int kDepthLimit = 128;

// JSON's own four white space characters; anything else between tokens, a form feed for instance,
// is an error.
bool is_ws(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

}  // namespace

// Each call of the Reader interface consumes the next piece of the text at p_, so the caller's
// order of calls has to follow the shape of the value. The begin calls step over an opening
// bracket, the next calls handle separators and closers, and the scalar calls skip white space
// before they look at a token. The first failure sets failed_ and fixes the error text; later
// calls return false and leave that text alone, so a caller can simply pass false upwards.
class JsonReader final : public Reader {
 public:
  explicit JsonReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Run once after the value has been read: only white space may follow, so "1 2" fails at the 2.
  bool finish() {
    if (failed_) return false;
    ws();
    if (p_ != end_) return fail_peek("trailing characters");
    return true;
  }

  bool boolean(bool& v) override {
    if (!ws_value()) return false;
    if (*p_ == 't' || *p_ == 'f') {
      // The first letter picks the word, and literal then checks the rest, so v is meaningful only
      // when true is returned.
      v = *p_ == 't';
      return literal(v ? "true" : "false");
    }
    return invalid_type("a boolean");
  }

  bool signed_int(std::int64_t& v, std::int64_t lo, std::int64_t hi,
                  std::string_view type) override {
    Number n;
    if (!integer_token(n, type)) return false;
    const std::string_view t = n.text;
    // A fraction or exponent rules a number out by its spelling, whatever its value: 1.0 and 1e3
    // are both refused.
    if (!n.integral) return typed_fail("invalid type: floating point `", t, type);
    std::int64_t x = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec != std::errc() || ptr != t.data() + t.size()) {
      // A positive number too big for int64 may still fit uint64, and this decides the error text.
      // 9223372036854775808 is reported as an integer out of range, while 18446744073709551616
      // fits neither type and is named a floating point number.
      if (!n.negative) {
        std::uint64_t u = 0;
        auto [p2, ec2] = std::from_chars(t.data(), t.data() + t.size(), u);
        if (ec2 == std::errc() && p2 == t.data() + t.size())
          return typed_fail("invalid value: integer `", t, type);
      }
      return typed_fail("invalid type: floating point `", t, type);
    }
    if (x < lo || x > hi) return typed_fail("invalid value: integer `", t, type);
    v = x;
    return true;
  }

  bool unsigned_int(std::uint64_t& v, std::uint64_t hi, std::string_view type) override {
    Number n;
    if (!integer_token(n, type)) return false;
    const std::string_view t = n.text;
    if (!n.integral) return typed_fail("invalid type: floating point `", t, type);
    // A minus sign never gives a valid unsigned value; the signed parse only picks the wording. -5
    // is reported as an integer, and a number below the int64 range as floating point.
    if (n.negative) {
      std::int64_t x = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
      if (ec == std::errc() && ptr == t.data() + t.size())
        return typed_fail("invalid value: integer `", t, type);
      return typed_fail("invalid type: floating point `", t, type);
    }
    std::uint64_t x = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec != std::errc() || ptr != t.data() + t.size())
      return typed_fail("invalid type: floating point `", t, type);
    if (x > hi) return typed_fail("invalid value: integer `", t, type);
    v = x;
    return true;
  }

  bool real32(float& v) override { return real(v, "f32"); }
  bool real64(double& v) override { return real(v, "f64"); }

  bool string(std::string& v, std::string_view expected = "a string") override {
    if (!ws_value()) return false;
    if (*p_ != '"') return invalid_type(expected);
    std::string_view s;
    if (!parse_string(s)) return false;
    // The copy is needed because s may point into scratch_, which a later string can overwrite.
    v.assign(s);
    return true;
  }

  bool character(char32_t& v) override {
    if (!ws_value()) return false;
    if (*p_ != '"') return invalid_type("a character");
    std::string_view s;
    if (!parse_string(s)) return false;
    char32_t c = 0;
    const std::size_t len = utf8::decode(s, 0, c);
    // The first code point must span the whole string: "ab" decodes to length 1 against size 2 and
    // is refused. Empty is tested by itself, since a length of 0 would equal its size.
    if (s.empty() || len != s.size()) {
      std::string m = "invalid value: string ";
      utf8::append_quoted(m, s);
      return fail(m.append(", expected a character"));
    }
    v = c;
    return true;
  }

  bool unit(std::string_view expected) override {
    if (!ws_value()) return false;
    if (*p_ == 'n' && literal("null")) return true;
    if (failed_) return false;
    return invalid_type(expected);
  }

  bool option(bool& some) override {
    if (!ws_value()) return false;
    if (*p_ == 'n') {
      // literal has already recorded the exact error, at the first wrong character, so the result
      // here is just false.
      if (!literal("null")) return failed_ ? false : fail_peek("expected ident");
      some = false;
      return true;
    }
    // Nothing is consumed for a present value: p_ stays on its first character and the caller
    // reads it as usual.
    some = true;
    return true;
  }
  bool option_end() override { return !failed_; }

  bool seq_begin() override { return open('[', "a sequence"); }
  bool seq_next(bool& more) override { return next(']', more, "EOF while parsing a list"); }

  bool tuple_begin(std::string_view expected) override { return open('[', expected); }
  bool tuple_next(bool& more) override { return next(']', more, "EOF while parsing a list"); }
  // For a caller that stops after its last expected element without asking tuple_next again. When
  // tuple_next reports no more, it has already consumed the bracket and lowered the depth, so this
  // must not follow it.
  bool tuple_end() override {
    if (failed_) return false;
    ws();
    if (p_ == end_) return fail("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    // Looks past the comma to tell two mistakes apart: with two elements due, "[1,2,]" is a
    // trailing comma and "[1,2,3]" has trailing characters, reported at the 3.
    if (*p_ == ',') {
      ++p_;
      ws();
      if (p_ != end_ && *p_ == ']') return fail_peek("trailing comma");
    }
    return fail_peek("trailing characters");
  }

  bool map_begin() override { return open('{', "a map"); }
  bool map_next(bool& more) override {
    if (!next('}', more, "EOF while parsing an object")) return false;
    // Only the opening quote is checked; the key itself is read by the next scalar call, which may
    // be an integer call while map_key is on.
    if (more && *p_ != '"') return fail_peek("key must be a string");
    return true;
  }
  void map_key(bool on) override { key_mode_ = on; }
  bool map_value() override { return colon(); }

  // Accepts both an object and an array and reports which through form. The caller then has to
  // fetch elements with the call for that closer: field_next for Fields, a sequence or tuple call
  // for Positional.
  bool record_begin(std::string_view, Form& form, std::string_view expected) override {
    if (!ws_value()) return false;
    if (*p_ == '{') {
      form = Form::Fields;
      return enter();
    }
    if (*p_ == '[') {
      form = Form::Positional;
      return enter();
    }
    return invalid_type(expected);
  }

  bool field_next(std::string_view& key, bool& more) override {
    if (!next('}', more, "EOF while parsing an object")) return false;
    if (!more) return true;
    if (*p_ != '"') return fail_peek("key must be a string");
    // The key is a view into the text or scratch_, so it has to be used or copied before another
    // string is read. When this returns, p_ is just past the colon.
    if (!parse_string(key)) return false;
    return colon();
  }

  bool wrapper_begin() override { return !failed_; }
  bool wrapper_end() override { return !failed_; }

  // A bare string such as "Auto" is a variant without payload; an object such as {"Gain": 1.5}
  // names the variant in its key, and p_ is left at the payload. Either form pushes one entry that
  // enum_end pops, so the two calls must pair up. The variant name is a view that reading the
  // payload may overwrite.
  bool enum_begin(std::string_view& variant, bool& payload) override {
    if (!ws_value()) return false;
    if (*p_ == '"') {
      payload = false;
      push_enum(false);
      return parse_string(variant);
    }
    if (*p_ == '{') {
      if (!enter()) return false;
      ws();
      if (p_ == end_) return fail("EOF while parsing an object");
      if (*p_ != '"') return fail_peek("key must be a string");
      if (!parse_string(variant) || !colon()) return false;
      payload = true;
      push_enum(true);
      return true;
    }
    return fail_peek("expected value");
  }

  bool unit_payload() override { return unit("unit"); }

  // Tuple and record payloads open their own bracket inside the enum's object. The other shapes
  // have none, so their value is read straight after the colon.
  bool payload_begin(Shape shape, Form& form, std::string_view expected) override {
    switch (shape) {
      case Shape::Tuple:
        return tuple_begin(expected);
      case Shape::Record:
        return record_begin({}, form, expected);
      default:
        return !failed_;
    }
  }
  // Consumes nothing, because the payload's closing bracket is taken by tuple_end or by the next
  // call that reports no more.
  bool payload_end(Shape) override { return !failed_; }

  bool enum_end() override {
    if (failed_) return false;
    const bool object = enum_objects_[--enum_top_];
    if (!object) return true;
    ws();
    if (p_ == end_) return fail("EOF while parsing an object");
    // The object may hold one key only: in {"A":1,"B":2} the comma stands where the brace is due
    // and fails here.
    if (*p_ != '}') return fail_peek("expected value");
    ++p_;
    --depth_;
    return true;
  }

  // Checks the value's syntax while stepping over it, so a malformed unknown field still fails the
  // text. Numbers are checked for form, not range, so 1e999 passes. The recursion is bounded by
  // the depth limit in enter.
  bool skip() override {
    if (!ws_value()) return false;
    switch (*p_) {
      case '"': {
        std::string_view s;
        return parse_string(s);
      }
      case '{': {
        if (!enter()) return false;
        for (;;) {
          bool more = false;
          std::string_view key;
          if (!field_next(key, more)) return false;
          if (!more) return true;
          if (!skip()) return false;
        }
      }
      case '[': {
        if (!enter()) return false;
        for (;;) {
          bool more = false;
          if (!next(']', more, "EOF while parsing a list")) return false;
          if (!more) return true;
          if (!skip()) return false;
        }
      }
      case 't':
        return literal("true") || (!failed_ && fail_peek("expected ident"));
      case 'f':
        return literal("false") || (!failed_ && fail_peek("expected ident"));
      case 'n':
        return literal("null") || (!failed_ && fail_peek("expected ident"));
      default: {
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          Number n;
          return number(n);
        }
        return fail_peek("expected value");
      }
    }
  }

  bool fail(std::string_view message) override { return fail_at(p_, false, message); }

  bool duplicate_field(std::string_view field, std::string_view) override {
    std::string m = "duplicate field `";
    m.append(field).append("`");
    return fail(m);
  }

  bool missing_field(std::string_view field, std::string_view) override {
    return fail(missing_field_text(field));
  }

 private:
  struct Number {
    std::string_view text;
    bool integral = true;
    bool negative = false;
  };

  // Positions count bytes: the column of the character at fault, or of the last one read.
  bool fail_at(const char* at, bool peeked, std::string_view message) {
    // Keeps the first error: a later failure on the way out must not replace the text or position
    // of the real cause.
    if (failed_) return false;
    failed_ = true;
    std::size_t line = 1;
    const char* line_start = begin_;
    // Lines are counted only when something fails, which spares the tokenizer from tracking them.
    for (const char* q = begin_; q < at; ++q)
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    std::size_t column = static_cast<std::size_t>(at - line_start);
    // A peeked character has not been consumed, so it lies one past the bytes counted so far. In
    // "[1 2]" the 2 has offset 3 and is reported as column 4. At the end of the text there is no
    // such character, and the column stays at the last byte.
    if (peeked && at < end_) ++column;
    error_.assign(message);
    error_.append(" at line ").append(std::to_string(line));
    error_.append(" column ").append(std::to_string(column));
    return false;
  }
  bool fail_peek(std::string_view message) { return fail_at(p_, true, message); }

  void ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }

  // Skips white space and makes sure a value starts here.
  bool ws_value() {
    if (failed_) return false;
    ws();
    if (p_ == end_) return fail("EOF while parsing a value");
    return true;
  }

  bool literal(std::string_view word) {
    const std::size_t avail = static_cast<std::size_t>(end_ - p_);
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (i >= avail) {
        p_ = end_;
        return fail("EOF while parsing a value");
      }
      if (p_[i] != word[i]) {
        // Moves to the first wrong character so that the column names it: "nul1" fails at column
        // 4.
        p_ += i;
        return fail_peek("expected ident");
      }
    }
    p_ += word.size();
    return true;
  }

  bool enter() {
    ++p_;
    // Comes before the write below: first_ has slots 0 to 128, so a depth of 129 would index past
    // its end.
    if (++depth_ > kDepthLimit) return fail("recursion limit exceeded");
    first_[static_cast<std::size_t>(depth_)] = true;
    return true;
  }

  bool open(char c, std::string_view expected) {
    if (!ws_value()) return false;
    if (*p_ != c) return invalid_type(expected);
    return enter();
  }

  // Before each element: a separator unless first, or the closer.
  bool next(char close, bool& more, std::string_view eof) {
    if (failed_) return false;
    ws();
    if (p_ == end_) return fail(eof);
    // Belongs to the current depth, so when a nested container closes, its parent still knows that
    // a comma is due.
    bool& first = first_[static_cast<std::size_t>(depth_)];
    if (*p_ == close) {
      ++p_;
      --depth_;
      more = false;
      return true;
    }
    if (!first) {
      if (*p_ != ',')
        return fail_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++p_;
      ws();
      if (p_ == end_) return fail(eof);
      // In "[1,]" the closer follows a comma and is refused here, at column 4. Without this test
      // the error would come from the element read instead.
      if (*p_ == close) return fail_peek("trailing comma");
    }
    first = false;
    more = true;
    return true;
  }

  bool colon() {
    if (failed_) return false;
    ws();
    if (p_ == end_) return fail("EOF while parsing an object");
    if (*p_ != ':') return fail_peek("expected `:`");
    ++p_;
    return true;
  }

  void push_enum(bool object) {
    // An object-form entry also takes a level of depth, and a string-form one has no payload to
    // nest in. With paired calls that makes at most 128 objects and one string, which is the size
    // of the array.
    if (enum_top_ < enum_objects_.size()) enum_objects_[enum_top_] = object;
    ++enum_top_;
  }

  // Expects p_ on a minus sign or digit, and stops at the first character that cannot continue the
  // number; in "12x" it takes 12 and leaves the x to the next call. No value is computed: callers
  // convert n.text, which points into the text being read.
  bool number(Number& n) {
    const char* start = p_;
    n.integral = true;
    n.negative = false;
    if (*p_ == '-') {
      n.negative = true;
      ++p_;
    }
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ == '0') {
      ++p_;
      // JSON allows no leading zeros, so "01" fails at the 1.
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail_peek("invalid number");
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return fail_peek("invalid number");
    }
    if (p_ != end_ && *p_ == '.') {
      n.integral = false;
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      n.integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // A number where an integer is due; map keys carry it inside a string.
  bool integer_token(Number& n, std::string_view type) {
    if (!ws_value()) return false;
    if (key_mode_ && *p_ == '"') {
      std::string_view s;
      if (!parse_string(s)) return false;
      // Copied into a member because n.text must outlive both the string view and the inner
      // reader; it holds until the next quoted integer key.
      key_text_.assign(s);
      if (key_text_.empty()) return fail("invalid number");
      JsonReader inner(key_text_);
      // The inner reader applies the normal number grammar and must use up the whole key, so "12x"
      // and " 12" are refused. Its own error would count positions within the key, so a new one is
      // raised on the outer text.
      if (!inner.number(n) || inner.p_ != inner.end_) return fail("invalid number");
      n.text = key_text_;
      return true;
    }
    if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(n);
    return invalid_type(type);
  }

  template <class F>
  bool real(F& v, std::string_view type) {
    if (!ws_value()) return false;
    if (!(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return invalid_type(type);
    Number n;
    if (!number(n)) return false;
    if (!number::parse_real(n.text, v)) return fail("number out of range");
    return true;
  }

  bool typed_fail(std::string_view head, std::string_view token, std::string_view type) {
    std::string m(head);
    m.append(token).append("`, expected ").append(type);
    return fail(m);
  }

  // "invalid type: <what stands here>, expected <expected>", reading what stands here.
  bool invalid_type(std::string_view expected) {
    std::string m = "invalid type: ";
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        m.append("null");
        break;
      case 't':
        if (!literal("true")) return false;
        m.append("boolean `true`");
        break;
      case 'f':
        if (!literal("false")) return false;
        m.append("boolean `false`");
        break;
      case '"': {
        std::string_view s;
        if (!parse_string(s)) return false;
        m.append("string ");
        utf8::append_quoted(m, s);
        break;
      }
      case '[':
        m.append("sequence");
        // Arrays and maps are not read through; the error points at their opening bracket.
        return fail_peek(m.append(", expected ").append(expected));
      case '{':
        m.append("map");
        return fail_peek(m.append(", expected ").append(expected));
      default: {
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          Number n;
          if (!number(n)) return false;
          m.append(n.integral ? "integer `" : "floating point `").append(n.text).append("`");
          break;
        }
        return fail_peek("expected value");
      }
    }
    return fail(m.append(", expected ").append(expected));
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail("EOF while parsing a string");
      const char c = *p_;
      std::uint32_t d = 0;
      if (c >= '0' && c <= '9')
        d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return fail_peek("invalid escape");
      v = v * 16 + d;
      ++p_;
    }
    return true;
  }

  // Reads a string at p_ (which is '"'). The view points into the input when the string
  // has no escapes, else into scratch_; it lives until the next string is read.
  bool parse_string(std::string_view& out) {
    ++p_;
    const char* start = p_;
    // Fast path: plain ASCII up to the closing quote.
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      // Escapes, control characters and bytes from 0x80 up leave the fast path, the last because
      // their UTF-8 must be checked. A string with such bytes therefore ends up in scratch_ even
      // without escapes.
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    // Keeps the plain part already scanned; the loop below appends the rest, and any earlier view
    // into scratch_ ends here.
    scratch_.assign(start, static_cast<std::size_t>(p_ - start));
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        out = scratch_;
        return true;
      }
      if (c < 0x20)
        return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        char32_t cp = 0;
        const std::size_t len =
            utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, cp);
        if (len == 0) return fail_peek("invalid unicode code point");
        scratch_.append(p_, len);
        p_ += len;
        continue;
      }
      if (c != '\\') {
        scratch_.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      const char e = *p_++;
      switch (e) {
        case '"':
          scratch_.push_back('"');
          break;
        case '\\':
          scratch_.push_back('\\');
          break;
        case '/':
          scratch_.push_back('/');
          break;
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u': {
          std::uint32_t u = 0;
          if (!hex4(u)) return false;
          if (u >= 0xDC00 && u <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
              return fail("unexpected end of hex escape");
            p_ += 2;
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8::encode(scratch_, static_cast<char32_t>(u));
          break;
        }
        default:
          // The escape letter was already consumed, so stepping back makes the column name it and
          // not the character after it.
          --p_;
          return fail_peek("invalid escape");
      }
    }
    return fail("EOF while parsing a string");
  }

  // Kept only for error positions; p_ moves from here to end_, one past the last byte, and the
  // text needs no terminating zero.
  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool key_mode_ = false;
  // Indexed by depth_, true until that container's first element. Slot 0 stands for the top level,
  // outside any bracket.
  std::array<bool, kDepthLimit + 1> first_{};
  // A stack with enum_top_ as its height: true means the enum opened an object that enum_end has
  // to close.
  std::array<bool, kDepthLimit + 1> enum_objects_{};
  std::size_t enum_top_ = 0;
  std::string scratch_;
  std::string key_text_;
};

// The trailing text is checked only if fn succeeds. Nothing here restores out, so after an error
// it may hold the values read up to that point.
Result<void> read_json(std::string_view text, ReadFn fn, void* out) {
  JsonReader r(text);
  if (!fn(r, out) || !r.finish()) return tl::unexpected(r.error());
  return {};
}

}  // namespace serde::detail
