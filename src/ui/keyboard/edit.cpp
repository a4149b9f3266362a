// The edit buffer's operations and the field display's page scripts.
#include <charconv>
#include <system_error>

#include "src/port/number.hpp"
#include "src/ui/keyboard/keyboard.hpp"

namespace ui::keyboard {

namespace {

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. For "é" (C3 A9) only C3
// counts, so carets and limits are in code points while the string is edited in bytes.
bool starts_char(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The byte where character `index` starts (the size at the end).
std::size_t byte_of(std::string_view text, std::uint32_t index) {
  // For "éa", index 1 gives byte 2, and index 2 or more gives the size, 3.
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (starts_char(text[i]) && n++ == index) return i;
  return text.size();
}

}  // namespace

std::uint32_t char_count(std::string_view text) {
  std::uint32_t n = 0;
  for (char c : text) n += starts_char(c);
  return n;
}

// Inserts at the caret as much of the text as the limit leaves room for; 0 means no limit. With a
// limit of 8 and 6 characters present, "abc" goes in as "ab" and the caret moves by 2.
void type_text(const rx::Signal<Edit>& edit, std::string_view s, std::uint32_t max) {
  Edit e = edit.peek();
  // Typing over a full selection starts from an empty buffer, so the replaced text doesn't use up
  // room.
  if (e.all_selected) e = {};
  const std::uint32_t have = char_count(e.text);
  const std::uint32_t room = max == 0 ? char_count(s) : (max > have ? max - have : 0);
  const std::string_view taken = s.substr(0, byte_of(s, room));
  e.text.insert(byte_of(e.text, e.caret), taken);
  e.caret += char_count(taken);
  if (e != edit.peek()) edit.set(std::move(e));
}

void erase_one(const rx::Signal<Edit>& edit) {
  Edit e = edit.peek();
  if (e.all_selected) {
    edit.set({});
    return;
  }
  if (e.caret == 0) return;
  // The caret counts characters, so the one before it may span several bytes, and all of them must
  // go together to keep the text valid UTF-8.
  const std::size_t from = byte_of(e.text, e.caret - 1);
  e.text.erase(from, byte_of(e.text, e.caret) - from);
  --e.caret;
  edit.set(std::move(e));
}

void clear(const rx::Signal<Edit>& edit) {
  edit.set({});
}

void select_all(const rx::Signal<Edit>& edit, const rx::Signal<std::uint32_t>& tap_seq) {
  // Raising the number makes a place_caret still waiting for its page answer drop it; otherwise
  // that answer would undo this selection.
  tap_seq.set(tap_seq.peek() + 1);
  Edit e = edit.peek();
  e.all_selected = !e.text.empty();
  e.caret = char_count(e.text);
  edit.set(std::move(e));
}

// Gives the average width over all shown characters, gaps included, or null when there are none.
const char* const WIDTH_SCRIPT =
    "const els = document.querySelectorAll('.cv-kb-field [data-i]'); if (els.length === 0) return "
    "null;"
    " const first = els[0].getBoundingClientRect(), last = els[els.length - "
    "1].getBoundingClientRect();"
    " return (last.right - first.left) / els.length;";

// Gives the index of the first character whose middle lies right of x, or the count if none does.
// With characters 10 wide starting at 0, x = 14 passes the middle at 5 but not the one at 15, so
// the caret goes to 1.
const char* const CARET_SCRIPT =
    "const els = document.querySelectorAll('.cv-kb-field [data-i]'); const x = {X};"
    " for (let i = 0; i < els.length; ++i) { const r = els[i].getBoundingClientRect();"
    " if (r.left + r.width / 2 > x) return i; } return els.length;";

// Fixed notation keeps exponents out of the script. The largest double has 309 digits before the
// point, which fits the buffer.
std::string plain_number(double x) {
  char buf[400];
  const auto [end, ec] = cv::port::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

}  // namespace ui::keyboard
