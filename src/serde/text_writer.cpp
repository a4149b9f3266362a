// The text notation's writer, in its pretty and compact layouts.

#include <charconv>
#include <vector>

#include "src/port/unicode.hpp"
#include "src/serde/api.hpp"
#include "src/serde/number.hpp"
#include "src/serde/utf8.hpp"

namespace serde::detail {

namespace {

constexpr int kDepthLimit = 128;

// Characters written as \u{…}: controls, format characters, surrogates, private use,
// unassigned, line and paragraph separators, spaces other than U+0020, and marks that
// extend the grapheme before them.
bool needs_escape(char32_t cp) {
  using cv::unicode::Category;
  switch (cv::unicode::category(cp)) {
    case Category::Control:
    case Category::Format:
    case Category::Surrogate:
    case Category::PrivateUse:
    case Category::Unassigned:
    case Category::LineSeparator:
    case Category::ParagraphSeparator:
      return true;
    case Category::SpaceSeparator:
      return cp != U' ';
    default:
      return cv::unicode::grapheme_extend(cp);
  }
}

void escape_to(std::string& out, char32_t cp) {
  switch (cp) {
    case U'\0':
      out.append("\\0");
      return;
    case U'\t':
      out.append("\\t");
      return;
    case U'\n':
      out.append("\\n");
      return;
    case U'\r':
      out.append("\\r");
      return;
    case U'"':
      out.append("\\\"");
      return;
    case U'\'':
      out.append("\\'");
      return;
    case U'\\':
      out.append("\\\\");
      return;
    default:
      break;
  }
  if (cp >= 0x20 && cp < 0x7F) {
    out.push_back(static_cast<char>(cp));
  } else if (needs_escape(cp)) {
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
    out.append("\\u{");
    out.append(buf, res.ptr);
    out.push_back('}');
  } else {
    utf8::encode(out, cp);
  }
}

class TextWriter final : public Writer {
 public:
  TextWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) { stack_.reserve(32); }

  void boolean(bool v) override { out_.append(v ? "true" : "false"); }
  void signed_int(std::int64_t v) override { integer(v); }
  void unsigned_int(std::uint64_t v) override { integer(v); }
  void real32(float v) override { number::append_text(out_, v); }
  void real64(double v) override { number::append_text(out_, v); }
  void string(std::string_view v) override {
    out_.push_back('"');
    std::size_t i = 0;
    while (i < v.size()) {
      const auto c = static_cast<unsigned char>(v[i]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\') {
        out_.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      char32_t cp = 0;
      std::size_t len = utf8::decode(v, i, cp);
      if (len == 0) {
        cp = 0xFFFD;  // not UTF-8: the replacement character
        len = 1;
      }
      escape_to(out_, cp);
      i += len;
    }
    out_.push_back('"');
  }
  void character(char32_t v) override {
    out_.push_back('\'');
    escape_to(out_, v);
    out_.push_back('\'');
  }
  void unit() override {
    open('(', false);
    close(')');
  }

  void none() override { out_.append("None"); }
  void some_begin() override {
    out_.append("Some");
    open('(', false);
  }
  void some_end() override { close(')'); }

  void seq_begin() override { open('[', true); }
  void seq_element() override { line_item(); }
  void seq_end() override { close(']'); }

  void tuple_begin() override { open('(', false); }
  void tuple_element() override { inline_item(); }
  void tuple_end() override { close(')'); }

  void map_begin() override { open('{', true); }
  void map_key() override { line_item(); }
  void map_value() override { out_.append(pretty_ ? ": " : ":"); }
  void map_end() override { close('}'); }

  void record_begin(std::string_view) override { open('(', true); }
  void field(std::string_view name) override {
    line_item();
    out_.append(name);
    out_.append(pretty_ ? ": " : ":");
  }
  void record_end() override { close(')'); }

  void wrapper_begin(std::string_view) override { open('(', false); }
  void wrapper_end() override { close(')'); }

  void unit_variant(std::string_view name) override { out_.append(name); }
  void variant_begin(std::string_view name, Shape shape) override {
    out_.append(name);
    open('(', shape == Shape::Record);
  }
  void variant_end(Shape) override { close(')'); }

 private:
  struct Level {
    bool lined;
    bool first;
  };

  template <class I>
  void integer(I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }

  void open(char c, bool lined) {
    // The reader's limit: what it would refuse is never written.
    if (static_cast<int>(stack_.size()) == kDepthLimit && !failed_) {
      failed_ = true;
      error_ = "nesting deeper than 128 levels";
    }
    out_.push_back(c);
    stack_.push_back({lined, true});
    if (lined) ++indent_;
  }

  void close(char c) {
    const Level level = stack_.back();
    stack_.pop_back();
    if (level.lined) {
      --indent_;
      if (!level.first && pretty_) {
        out_.append(",\n");
        out_.append(static_cast<std::size_t>(indent_) * 4, ' ');
      }
    }
    out_.push_back(c);
  }

  // A field, list element or map entry: its own line when pretty.
  void line_item() {
    Level& level = stack_.back();
    if (pretty_) {
      if (!level.first) out_.push_back(',');
      out_.push_back('\n');
      out_.append(static_cast<std::size_t>(indent_) * 4, ' ');
    } else if (!level.first) {
      out_.push_back(',');
    }
    level.first = false;
  }

  void inline_item() {
    Level& level = stack_.back();
    if (!level.first) out_.append(pretty_ ? ", " : ",");
    level.first = false;
  }

  std::string& out_;
  bool pretty_;
  int indent_ = 0;
  std::vector<Level> stack_;
};

}  // namespace

Result<std::string> write_text(Layout layout, WriteFn fn, const void* value) {
  std::string out;
  TextWriter w(out, layout == Layout::Pretty);
  fn(w, value);
  if (!w.ok()) return tl::unexpected(w.error());
  return out;
}

}  // namespace serde::detail
