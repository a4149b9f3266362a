// The text notation's reader. It accepts everything the writer produces and the wider
// notation around it: comments (block comments nest), the four attributes, raw strings,
// integer bases, underscores and type suffixes, r# names, record names and trailing commas.
// Errors are one line "L:C: description", columns counted in characters.

#include <array>
#include <cmath>
#include <vector>

#include "src/serde/api.hpp"
#include "src/serde/number.hpp"
#include "src/serde/utf8.hpp"

namespace serde::detail {

namespace {

// Counts open brackets, not values: a bare value under implicit Some or an unwrapped newtype adds
// no level. It also sizes first_.
constexpr int kDepthLimit = 128;

// ASCII only, so a name holding any byte from 0x80 up ends at that byte.
bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool ident_char(char c) {
  return ident_start(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns 99 for anything that is not a digit, so one comparison with the base refuses both: '8'
// gives 8, too large for base 8, and 'g' gives 99, too large for base 16.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Moves one cursor, p_, over text it does not own; the text must outlive the reader and also the
// field and variant names it hands out, which are views into it. depth_ and first_ follow the
// brackets, while closers_ follows Some and newtype layers, which may have no bracket at all. The
// first failure sets failed_ and keeps its message through any later ones.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
    closers_.reserve(16);
  }

  // Must run before the first value, since the attributes set the switches that option,
  // wrapper_begin, record_begin and payload_begin consult.
  bool start() { return attributes(); }

  // Only white space and comments may follow the value: `5 6` fails at the 6.
  bool finish() {
    if (failed_ || !ws()) return false;
    if (p_ != end_) return fail("trailing characters after the value");
    return true;
  }

  bool boolean(bool& v) override {
    if (!value_start()) return false;
    std::string_view id;
    // The whole identifier is compared, so `truex` is refused rather than read as true with a
    // rest.
    if (ident_start(*p_) && peek_ident(id) && (id == "true" || id == "false")) {
      p_ += id.size();
      v = id == "true";
      return true;
    }
    return fail("expected a boolean");
  }

  bool signed_int(std::int64_t& v, std::int64_t lo, std::int64_t hi,
                  std::string_view type) override {
    if (!value_start()) return false;
    bool negative = false;
    std::uint64_t mag = 0;
    const char* at = p_;
    if (!integer(negative, mag, type)) return false;
    // The magnitude allowed below zero is one larger than above it. For lo = -128 this gives 127 +
    // 1 = 128; adding 1 before negating keeps the lowest 64-bit value from overflowing.
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
    if (mag > limit) return out_of_range(at, type);
    // The subtraction wraps in unsigned arithmetic and the cast then yields the negative number,
    // so the lowest value needs no signed negation.
    v = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
  }

  bool unsigned_int(std::uint64_t& v, std::uint64_t hi, std::string_view type) override {
    if (!value_start()) return false;
    bool negative = false;
    std::uint64_t mag = 0;
    const char* at = p_;
    if (!integer(negative, mag, type)) return false;
    // `-0` is accepted as zero; any other negative number is reported as out of range, not as a
    // syntax error.
    if ((negative && mag != 0) || mag > hi) return out_of_range(at, type);
    v = mag;
    return true;
  }

  bool real32(float& v) override { return real(v, "f32"); }
  bool real64(double& v) override { return real(v, "f64"); }

  bool string(std::string& v, std::string_view expected = "a string") override {
    if (!value_start()) return false;
    if (*p_ == '"') return quoted(v, '"');
    // An r can also begin a plain name, and raw_string relies on this check having found the
    // hashes and the opening quote.
    if (*p_ == 'r' && raw_string_ahead()) return raw_string(v);
    return fail(std::string("expected ").append(expected));
  }

  bool character(char32_t& v) override {
    if (!value_start()) return false;
    if (*p_ != '\'') return fail("expected a character");
    const char* at = p_;
    std::string s;
    if (!quoted(s, '\'')) return false;
    char32_t c = 0;
    // One decoded character must use up all the bytes. 'ab' decodes one byte of two and fails, and
    // the error points at the opening quote.
    if (s.empty() || utf8::decode(s, 0, c) != s.size())
      return fail_at(at, "expected exactly one character");
    v = c;
    return true;
  }

  bool unit(std::string_view) override {
    if (!value_start()) return false;
    if (*p_ != '(') return fail("expected `()`");
    if (!enter()) return false;
    if (!ws()) return false;
    if (p_ == end_ || *p_ != ')') return fail("expected `)`");
    return leave();
  }

  // When some comes back true, an entry has been pushed on closers_ and option_end must follow to
  // pop it. None pushes nothing, so option_end must not be called then.
  bool option(bool& some) override {
    if (!value_start()) return false;
    std::string_view id;
    if (ident_start(*p_) && peek_ident(id)) {
      if (id == "None") {
        p_ += id.size();
        some = false;
        return true;
      }
      if (id == "Some") {
        const char* save = p_;
        p_ += id.size();
        if (!ws()) return false;
        if (p_ != end_ && *p_ == '(') {
          if (!enter()) return false;
          closers_.push_back(true);
          some = true;
          return true;
        }
        // Without a parenthesis `Some` is no marker. The cursor goes back so that, under implicit
        // Some, the word can be read as the bare value.
        p_ = save;
      }
    }
    if (implicit_some_) {
      // No bracket was opened, so option_end will consume nothing: a plain 5 reads as a present 5.
      closers_.push_back(false);
      some = true;
      return true;
    }
    return fail("expected `None` or `Some(`");
  }
  bool option_end() override { return close_paren(); }

  bool seq_begin() override { return open('[', "expected a list"); }
  bool seq_next(bool& more) override { return next(']', more); }

  bool tuple_begin(std::string_view expected) override {
    if (!value_start()) return false;
    if (*p_ != '(') return fail(std::string("expected ").append(expected));
    return enter();
  }
  bool tuple_next(bool& more) override { return next(')', more); }
  // Closes a tuple after its last expected element, allowing one trailing comma. It must not
  // follow a tuple_next that set more to false, because next has already consumed the closer and
  // left the level.
  bool tuple_end() override {
    if (failed_ || !ws()) return false;
    if (p_ != end_ && *p_ == ',') {
      ++p_;
      if (!ws()) return false;
    }
    if (p_ == end_ || *p_ != ')') return fail("expected `)`: too many elements");
    return leave();
  }

  bool map_begin() override { return open('{', "expected a map"); }
  bool map_next(bool& more) override { return next('}', more); }
  // Text keys need no marking: they are read as ordinary values, and map_value then takes the
  // colon.
  void map_key(bool) override {}
  bool map_value() override { return colon(); }

  bool record_begin(std::string_view name, Form& form, std::string_view) override {
    form = Form::Fields;
    // payload_begin has already consumed the only parenthesis, so neither a name nor another `(`
    // is looked for. The flag is cleared at once so that records nested inside open normally.
    if (unwrapped_record_) {
      unwrapped_record_ = false;
      return !failed_;
    }
    if (!value_start()) return false;
    std::string_view id;
    if (ident_start(*p_) && peek_ident(id)) {
      // The name may be left out unless explicit names are on, but one that is written must match.
      if (id != name) {
        std::string m = "expected the record `";
        return fail(m.append(name).append("`, found `").append(id).append("`"));
      }
      p_ += id.size();
      if (!ws()) return false;
    } else if (explicit_names_) {
      return fail(std::string("expected the record name `").append(name).append("`"));
    }
    if (p_ == end_ || *p_ != '(') return fail("expected `(`");
    return enter();
  }

  bool field_next(std::string_view& key, bool& more) override {
    if (!next(')', more)) return false;
    if (!more) return true;
    // Kept because the cursor is past the colon by the time a duplicate can be reported.
    key_at_ = p_;
    if (!field_name(key)) return false;
    return colon();
  }

  // Pushes exactly one closers_ entry on success, with or without a parenthesis, so each
  // wrapper_end finds its own. With unwrapping on, a value that itself begins with `(` still has
  // that bracket taken as the wrapper's.
  bool wrapper_begin() override {
    if (!value_start()) return false;
    if (*p_ == '(') {
      if (!enter()) return false;
      closers_.push_back(true);
      return true;
    }
    if (!unwrap_newtypes_) return fail("expected `(`");
    closers_.push_back(false);
    return true;
  }
  bool wrapper_end() override { return close_paren(); }

  bool enum_begin(std::string_view& variant, bool& payload) override {
    if (!value_start()) return false;
    if (!ident_start(*p_) && *p_ != 'r') return fail("expected a variant name");
    if (!field_name(variant)) return false;
    const char* save = p_;
    if (!ws()) return false;
    payload = p_ != end_ && *p_ == '(';
    // Without a payload the cursor stays right after the name. With one it rests on the `(`, which
    // payload_begin steps over without checking.
    if (!payload) p_ = save;
    return true;
  }

  bool unit_payload() override { return fail("this variant takes no value"); }

  bool payload_begin(Shape shape, Form& form, std::string_view) override {
    form = Form::Fields;
    if (!enter()) return false;  // the '(' after the variant name
    // For the other shapes the `)` is taken by the tuple or field calls themselves, so nothing is
    // pushed and payload_end has nothing to close.
    if (shape != Shape::Newtype && shape != Shape::Transparent) return true;
    // With the switch on, `Win(x: 1, y: 2)` stands for `Win((x: 1, y: 2))`. The lookahead sees
    // `x:`, record_begin then skips its own opening, field_next consumes the single `)`, and the
    // false entry makes payload_end consume none.
    if (unwrap_variant_newtypes_ && field_ahead()) {
      unwrapped_record_ = true;
      closers_.push_back(false);
    } else {
      closers_.push_back(true);
    }
    return true;
  }
  bool payload_end(Shape shape) override {
    if (shape != Shape::Newtype && shape != Shape::Transparent) return !failed_;
    return close_paren();
  }
  bool enum_end() override { return !failed_; }

  // Steps over one value of unknown type, choosing by its first character. The raw and byte string
  // tests must come before the identifier branch, because r and b also start names.
  bool skip() override {
    if (!value_start()) return false;
    const char c = *p_;
    if (c == '(' || c == '[' || c == '{') return skip_group();
    if (c == '"') {
      std::string s;
      return quoted(s, '"');
    }
    if (c == '\'') {
      std::string s;
      return quoted(s, '\'');
    }
    if ((c == 'r' || c == 'b') && raw_string_ahead()) {
      std::string s;
      return raw_string(s);
    }
    if (c == 'b' && p_ + 1 < end_ && p_[1] == '"') {
      ++p_;
      std::string s;
      // The byte form allows \x escapes above 7F and leaves out the UTF-8 check.
      return quoted(s, '"', true);
    }
    if (c == '+' || c == '-' || c == '.' || digit(c)) return skip_number();
    if (ident_start(c)) {
      std::string_view id;
      if (!field_name(id)) return false;
      const char* save = p_;
      if (!ws()) return false;
      // A name with a group covers named records, Some and variants with payloads; a bare name
      // covers true, None, inf and unit variants.
      if (p_ != end_ && *p_ == '(') return skip_group();
      p_ = save;
      return true;
    }
    return fail("expected a value");
  }

  bool fail(std::string_view message) override { return fail_at(p_, message); }

  bool duplicate_field(std::string_view field, std::string_view record) override {
    std::string m = "Unexpected duplicate field named `";
    return fail_at(key_at_, m.append(field).append("` in `").append(record).append("`"));
  }

  // A file can hold many records of one shape; the name says which one lacks the field.
  bool missing_field(std::string_view field, std::string_view record) override {
    return fail(missing_field_text(field).append(" in `").append(record).append("`"));
  }

 private:
  bool fail_at(const char* at, std::string_view message) {
    // Keeps the earliest fault, which is the cause; those that follow while callers unwind are
    // dropped.
    if (failed_) return false;
    failed_ = true;
    std::size_t line = 1, column = 1;
    // Line and column are not tracked while reading. They are counted from the start of the text
    // only when an error needs them.
    for (const char* q = begin_; q < at && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
        // UTF-8 continuation bytes are passed over, so a two-byte letter moves the column by one.
        ++column;
      }
    }
    error_ = std::to_string(line);
    error_.append(":").append(std::to_string(column)).append(": ").append(message);
    return false;
  }

  // White space of the notation, including the Unicode line and direction marks.
  std::size_t space_len() const {
    // The cursor must not be at the end. The result is the length in bytes of one space character,
    // or 0 if there is none.
    const auto c = static_cast<unsigned char>(*p_);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    // C2 85 is the next-line control, U+0085.
    if (c == 0xC2 && left >= 2 && static_cast<unsigned char>(p_[1]) == 0x85) return 2;
    if (c == 0xE2 && left >= 3) {
      const auto b1 = static_cast<unsigned char>(p_[1]);
      const auto b2 = static_cast<unsigned char>(p_[2]);
      // These are U+200E and U+200F, the direction marks, and U+2028 and U+2029, the line and
      // paragraph separators.
      if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || b2 == 0xA8 || b2 == 0xA9)) return 3;
    }
    return 0;
  }

  // Skips white space and comments; false on a block comment left open.
  bool ws() {
    if (failed_) return false;
    while (p_ != end_) {
      if (std::size_t n = space_len()) {
        p_ += n;
      } else if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '/') {
        while (p_ != end_ && *p_ != '\n') ++p_;
      } else if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '*') {
        // An open comment is reported where it begins, since the end of the text would not help to
        // find it.
        const char* at = p_;
        p_ += 2;
        int level = 1;
        while (level > 0) {
          if (p_ >= end_) {
            p_ = end_;
            return fail_at(at, "unclosed block comment");
          }
          if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '*') {
            ++level;
            p_ += 2;
          } else if (*p_ == '*' && p_ + 1 < end_ && p_[1] == '/') {
            --level;
            p_ += 2;
          } else {
            ++p_;
          }
        }
      } else {
        break;
      }
    }
    return true;
  }

  // After success *p_ may be read without an end check, and the callers rely on that.
  bool value_start() {
    if (failed_ || !ws()) return false;
    if (p_ == end_) return fail("unexpected end of text: expected a value");
    return true;
  }

  // Accepts any number of `#![enable(...)]` groups, each with a list that may be empty or end in a
  // comma. Switches are only ever turned on, so a repeated name is harmless.
  bool attributes() {
    for (;;) {
      if (!ws()) return false;
      if (p_ == end_ || *p_ != '#') return true;
      ++p_;
      if (!expect('!') || !expect('[')) return false;
      if (!ws()) return false;
      std::string_view id;
      if (p_ == end_ || !ident_start(*p_) || !peek_ident(id) || id != "enable")
        return fail("expected `enable`");
      p_ += id.size();
      if (!expect('(')) return false;
      bool first = true;
      for (;;) {
        if (!ws()) return false;
        if (p_ != end_ && *p_ == ')') {
          ++p_;
          break;
        }
        if (!first) {
          if (!expect(',')) return false;
          if (!ws()) return false;
          if (p_ != end_ && *p_ == ')') {
            ++p_;
            break;
          }
        }
        first = false;
        if (p_ == end_ || !ident_start(*p_) || !peek_ident(id))
          return fail("expected an extension name");
        const std::string name = upper(id);
        if (name == "IMPLICIT_SOME")
          implicit_some_ = true;
        else if (name == "UNWRAP_NEWTYPES")
          unwrap_newtypes_ = true;
        else if (name == "UNWRAP_VARIANT_NEWTYPES")
          unwrap_variant_newtypes_ = true;
        else if (name == "EXPLICIT_STRUCT_NAMES")
          explicit_names_ = true;
        else
          return fail(std::string("unknown extension `").append(id).append("`"));
        // Advances only once the name is recognised, so an unknown extension is reported at its
        // first letter.
        p_ += id.size();
      }
      if (!expect(']')) return false;
    }
  }

  bool expect(char c) {
    if (!ws()) return false;
    if (p_ == end_ || *p_ != c) return fail(std::string("expected `") + c + "`");
    ++p_;
    return true;
  }

  // Takes digits as well as letters from the first character on, so callers that need a real name
  // test ident_start first. The cursor does not move.
  bool peek_ident(std::string_view& id) const {
    const char* q = p_;
    while (q != end_ && ident_char(*q)) ++q;
    id = std::string_view(p_, static_cast<std::size_t>(q - p_));
    return !id.empty();
  }

  // A field or variant name, with an optional r# prefix.
  bool field_name(std::string_view& name) {
    // The prefix is stepped over and left out of the name: `r#type` yields `type`.
    if (p_ + 2 < end_ && p_[0] == 'r' && p_[1] == '#' && ident_start(p_[2])) p_ += 2;
    if (p_ == end_ || !ident_start(*p_)) return fail("expected a name");
    peek_ident(name);
    p_ += name.size();
    return true;
  }

  // Whether `name:` stands ahead (a record's first field, not a `::` path).
  bool field_ahead() {
    // The cursor is restored whatever is found. An unclosed comment met on the way still records
    // its error, and the next read then fails.
    const char* save = p_;
    bool yes = false;
    if (ws() && p_ != end_) {
      if (p_ + 2 < end_ && p_[0] == 'r' && p_[1] == '#') p_ += 2;
      std::string_view id;
      if (p_ != end_ && ident_start(*p_) && peek_ident(id)) {
        p_ += id.size();
        if (ws() && p_ != end_ && *p_ == ':' && !(p_ + 1 < end_ && p_[1] == ':')) yes = true;
      }
    }
    p_ = save;
    return yes;
  }

  bool colon() {
    if (failed_ || !ws()) return false;
    if (p_ == end_ || *p_ != ':') return fail("expected `:`");
    ++p_;
    return true;
  }

  // At the opening bracket; the one that would make 129 levels is the fault.
  bool enter() {
    if (depth_ == kDepthLimit) return fail("nesting deeper than 128 levels");
    ++p_;
    ++depth_;
    // Levels are reused by sibling brackets, so the slot still holds the state of the previous
    // group and must be reset.
    first_[static_cast<std::size_t>(depth_)] = true;
    return true;
  }
  bool leave() {
    ++p_;
    --depth_;
    return true;
  }

  bool open(char c, std::string_view message) {
    if (!value_start()) return false;
    if (*p_ != c) return fail(message);
    return enter();
  }

  // Closes a Some( or wrapper ( when one was opened.
  bool close_paren() {
    if (failed_) return false;
    // The newest entry belongs to the innermost open layer, so begin and end calls must nest
    // strictly; calling this with no open layer would read an empty vector.
    const bool paren = closers_.back();
    closers_.pop_back();
    if (!paren) return true;
    if (!ws()) return false;
    if (p_ != end_ && *p_ == ',') {
      ++p_;
      if (!ws()) return false;
    }
    if (p_ == end_ || *p_ != ')') return fail("expected `)`");
    return leave();
  }

  // Before each element: the closer, or a separator unless first; a trailing comma is fine.
  bool next(char close, bool& more) {
    if (failed_ || !ws()) return false;
    if (p_ == end_) return fail(std::string("unexpected end of text: expected `") + close + "`");
    // Bound to the current level before leave can change depth_.
    bool& first = first_[static_cast<std::size_t>(depth_)];
    // In `[1, 2,]` the first call finds 1 and needs no comma, the second steps over a comma to 2,
    // and the third steps over a comma, meets the closer and sets more to false. In `[,]` the
    // comma is left for the element reader to refuse.
    if (!first) {
      if (*p_ == ',') {
        ++p_;
        if (!ws()) return false;
        if (p_ == end_)
          return fail(std::string("unexpected end of text: expected `") + close + "`");
      } else if (*p_ != close) {
        return fail(std::string("expected `,` or `") + close + "`");
      }
    }
    // The closer is consumed and the level left here, so a caller that sees more as false has
    // nothing further to close.
    if (*p_ == close) {
      more = false;
      return leave();
    }
    first = false;
    more = true;
    return true;
  }

  // Quotes the text between at and the cursor, so the whole literal must have been consumed first.
  bool out_of_range(const char* at, std::string_view type) {
    std::string m = "integer `";
    m.append(at, static_cast<std::size_t>(p_ - at)).append("` is out of range for ").append(type);
    return fail_at(at, m);
  }

  // An integer: sign, decimal or 0x / 0o / 0b digits with inner underscores, optional suffix.
  bool integer(bool& negative, std::uint64_t& mag, std::string_view type) {
    if (!value_start()) return false;
    const char* at = p_;
    negative = false;
    if (*p_ == '+' || *p_ == '-') {
      negative = *p_ == '-';
      ++p_;
    }
    int base = 10;
    // A base prefix is recognised in lower case only and comes after any sign, as in `-0x10`,
    // which gives -16.
    if (p_ + 1 < end_ && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'o' || p_[1] == 'b')) {
      base = p_[1] == 'x' ? 16 : p_[1] == 'o' ? 8 : 2;
      p_ += 2;
    }
    // The first character must be a digit, so `_1` and a bare `0x` are refused, with the cursor
    // back at the start of the literal.
    if (p_ == end_ || digit_value(*p_) >= base) {
      p_ = at;
      return fail(std::string("expected an integer (").append(type).append(")"));
    }
    mag = 0;
    bool overflow = false;
    while (p_ != end_ && (digit_value(*p_) < base || *p_ == '_')) {
      if (*p_ != '_') {
        const auto d = static_cast<std::uint64_t>(digit_value(*p_));
        // Tests before multiplying, since the product may wrap. With mag at 1844674407370955161 in
        // base 10, a next digit of 5 still fits and 6 does not. The loop goes on after an overflow
        // so that the error can quote the full number.
        if (mag > (UINT64_MAX - d) / static_cast<std::uint64_t>(base)) overflow = true;
        mag = mag * static_cast<std::uint64_t>(base) + d;
      }
      ++p_;
    }
    // Gives a clearer message for `1.5` or `1e3` where an integer is wanted. Only base 10 is
    // tested, as e is a digit in base 16.
    if (base == 10 && p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      p_ = at;
      return fail(std::string("expected an integer (").append(type).append("), found a real"));
    }
    // The suffix is checked for spelling only, not against the type being read: `5u8` is accepted
    // for an i32, and the range test uses the target's limits.
    if (p_ != end_ && (*p_ == 'i' || *p_ == 'u')) {
      std::string_view suffix;
      peek_ident(suffix);
      static constexpr std::array<std::string_view, 12> kSuffixes = {
          "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize"};
      bool known = false;
      for (auto s : kSuffixes) known = known || s == suffix;
      if (!known) return fail("unknown integer suffix");
      p_ += suffix.size();
    }
    // Catches digits too large for the base, such as the 8 in `0o18`, and letters stuck to the
    // number.
    if (p_ != end_ && ident_char(*p_)) return fail("unexpected character in a number");
    if (overflow) return out_of_range(at, type);
    return true;
  }

  template <class F>
  bool real(F& v, std::string_view type) {
    if (!value_start()) return false;
    const char* at = p_;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') {
      negative = *p_ == '-';
      ++p_;
    }
    std::string_view id;
    if (p_ != end_ && ident_start(*p_) && peek_ident(id)) {
      std::string_view word = id;
      // Lets a suffix follow the special words, so `inff32` becomes `inf`. The length test keeps a
      // bare `f32` from becoming an empty word.
      if (word.size() > 3 && (word.ends_with("f32") || word.ends_with("f64")))
        word.remove_suffix(3);
      if (word == "inf" || word == "NaN") {
        p_ += id.size();
        const F x = word == "inf" ? INFINITY : NAN;
        v = negative ? -x : x;
        return true;
      }
      p_ = at;
      return fail(std::string("expected a real (").append(type).append(")"));
    }
    const char* num = p_;
    while (p_ != end_ && digit(*p_)) ++p_;
    // At least one digit must stand before the point, so `.5` is refused. Plain whole numbers such
    // as 3 are accepted as reals.
    if (p_ == num) {
      p_ = at;
      return fail(std::string("expected a real (").append(type).append(")"));
    }
    std::string text(at, static_cast<std::size_t>(p_ - at));
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      text.push_back('.');
      const char* frac = p_;
      while (p_ != end_ && digit(*p_)) ++p_;
      // Completes `1.` to `1.0`, so the text given to parse_real has a digit after its point.
      if (p_ == frac) text.push_back('0');
      text.append(frac, static_cast<std::size_t>(p_ - frac));
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      const char* e = p_++;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* ed = p_;
      while (p_ != end_ && digit(*p_)) ++p_;
      if (p_ == ed) return fail("expected the exponent's digits");
      text.append(e, static_cast<std::size_t>(p_ - e));
    }
    if (p_ != end_ && *p_ == 'f') {
      std::string_view suffix;
      peek_ident(suffix);
      // Either suffix is accepted for either width. Any other f word stays in place and fails the
      // next check.
      if (suffix == "f32" || suffix == "f64") p_ += 3;
    }
    if (p_ != end_ && (ident_char(*p_) || *p_ == '.'))
      return fail("unexpected character in a number");
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (!number::parse_real(text, v)) return fail_at(at, "real out of range");
    return true;
  }

  // Checks only loosely, taking letters, digits, underscores and points in any order, so hex,
  // suffixes and `-inf` all pass without being parsed.
  bool skip_number() {
    const char* start = p_;
    if (*p_ == '+' || *p_ == '-') ++p_;
    while (p_ != end_) {
      const char c = *p_;
      if (ident_char(c) || c == '.') {
        // A sign inside the number belongs to it only right after an e, as in `1e+5`.
        ++p_;
      } else if ((c == '+' || c == '-') && (p_[-1] == 'e' || p_[-1] == 'E')) {
        ++p_;
      } else {
        break;
      }
    }
    // Fails when a sign stands with nothing after it.
    if (p_ == start + ((*start == '+' || *start == '-') ? 1 : 0)) return fail("expected a number");
    return true;
  }

  // A bracketed group of any kind, its elements possibly `name: value` or `key: value`.
  bool skip_group() {
    const char close = *p_ == '(' ? ')' : *p_ == '[' ? ']' : '}';
    // Every nested group passes through enter, so the depth limit also bounds the recursion
    // between skip and skip_group.
    if (!enter()) return false;
    for (;;) {
      bool more = false;
      if (!next(close, more)) return false;
      if (!more) return true;
      // Each element is tested on its own, so one branch serves both records and tuples.
      if (close == ')' && field_ahead()) {
        std::string_view name;
        if (!ws() || !field_name(name) || !colon()) return false;
      }
      if (!skip()) return false;
      if (close == '}') {
        if (!colon() || !skip()) return false;
      }
    }
  }

  // Tells a raw string from a name: `r#"a"#` has a quote after its hashes, `r#type` does not. A
  // leading b is allowed for raw byte strings.
  bool raw_string_ahead() const {
    const char* q = p_;
    if (q != end_ && *q == 'b') ++q;
    if (q == end_ || *q != 'r') return false;
    ++q;
    while (q != end_ && *q == '#') ++q;
    return q != end_ && *q == '"';
  }

  bool raw_string(std::string& out) {
    const char* at = p_;
    if (*p_ == 'b') ++p_;
    ++p_;  // r
    std::size_t hashes = 0;
    // Needs no end check because raw_string_ahead has already seen a quote after the hashes.
    while (*p_ == '#') {
      ++hashes;
      ++p_;
    }
    ++p_;  // "
    const char* start = p_;
    for (; p_ != end_; ++p_) {
      if (*p_ != '"') continue;
      std::size_t n = 0;
      while (n < hashes && p_ + 1 + n < end_ && p_[1 + n] == '#') ++n;
      // A quote closes the string only when as many hashes follow it as preceded the opening one.
      // In `r#"a"b"#` the quote after a has none and is kept, giving a"b.
      if (n == hashes) {
        out.assign(start, static_cast<std::size_t>(p_ - start));
        p_ += 1 + hashes;
        return check_utf8(out, at);
      }
    }
    return fail_at(at, "unterminated raw string");
  }

  bool check_utf8(std::string_view s, const char* at) {
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp = 0;
      // A length of 0 means malformed bytes and has to stop the loop, which would otherwise never
      // advance. The error points at the start of the string.
      const std::size_t len = utf8::decode(s, i, cp);
      if (len == 0) return fail_at(at, "text is not valid UTF-8");
      i += len;
    }
    return true;
  }

  // A quoted text or character with escapes; bytes=true for a byte string being skipped.
  bool quoted(std::string& out, char quote, bool bytes = false) {
    // The opening quote is kept for faults of the whole text, while esc below marks a single bad
    // escape.
    const char* at = p_;
    ++p_;
    out.clear();
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == static_cast<unsigned char>(quote)) {
        ++p_;
        // The check runs over the finished text, so raw bytes and decoded escapes are judged
        // together.
        return bytes || check_utf8(out, at);
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++p_;
        continue;
      }
      const char* esc = p_++;
      // A backslash as the last character leaves the loop and ends in the unterminated error.
      if (p_ == end_) break;
      switch (*p_++) {
        case '\\':
          out.push_back('\\');
          break;
        case '\'':
          out.push_back('\'');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case '0':
          out.push_back('\0');
          break;
        case 'x': {
          if (end_ - p_ < 2 || digit_value(p_[0]) > 15 || digit_value(p_[1]) > 15)
            return fail_at(esc, "invalid \\x escape");
          const int v = digit_value(p_[0]) * 16 + digit_value(p_[1]);
          if (v > 0x7F && !bytes) return fail_at(esc, "\\x escape above 7F in text");
          out.push_back(static_cast<char>(v));
          p_ += 2;
          break;
        }
        case 'u': {
          if (p_ == end_ || *p_ != '{') return fail_at(esc, "invalid \\u escape");
          ++p_;
          std::uint32_t v = 0;
          int n = 0;
          // Reading stops after a seventh digit, enough to tell that there are too many. Seven hex
          // digits take 28 bits, so v cannot overflow.
          while (p_ != end_ && *p_ != '}' && n < 7) {
            if (digit_value(*p_) > 15) return fail_at(esc, "invalid \\u escape");
            v = v * 16 + static_cast<std::uint32_t>(digit_value(*p_));
            ++p_;
            ++n;
          }
          if (p_ == end_ || *p_ != '}' || n == 0 || n > 6)
            return fail_at(esc, "invalid \\u escape");
          ++p_;
          // Surrogates are refused along with values past the last code point, since UTF-8 encodes
          // neither.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return fail_at(esc, "\\u escape is not a code point");
          utf8::encode(out, static_cast<char32_t>(v));
          break;
        }
        default:
          return fail_at(esc, "unknown escape");
      }
    }
    return fail_at(at, quote == '"' ? "unterminated text" : "unterminated character");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Indexed by depth, from 1 to 128, which is why it has one slot more than the limit; slot 0
  // belongs to no bracket.
  std::array<bool, kDepthLimit + 1> first_{};
  // One entry for each open Some, newtype or newtype payload layer, true when a `)` must be
  // consumed at its end.
  std::vector<bool> closers_;
  const char* key_at_ = nullptr;
  // Set by payload_begin and consumed by the next record_begin.
  bool unwrapped_record_ = false;
  bool implicit_some_ = false;
  bool unwrap_newtypes_ = false;
  bool unwrap_variant_newtypes_ = false;
  bool explicit_names_ = false;
};

}  // namespace

// The steps stop at the first that fails, and its message becomes the error. Trailing characters
// are found only after fn has run, so out may already be filled when an error is returned.
Result<void> read_text(std::string_view text, ReadFn fn, void* out) {
  TextReader r(text);
  if (!r.start() || !fn(r, out) || !r.finish()) return tl::unexpected(r.error());
  return {};
}

}  // namespace serde::detail
