#pragma once
// The on-screen keyboard in the overlay window: a copy of one console-page field's text,
// edited by keys and by gestures on its own display, written back into the field only on OK,
// Prev or Next (Cancel and a mouse click on the dim press Escape there instead).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/ui/keyboard/kb_request.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::keyboard {

// The copy being edited; `caret` counts characters (Unicode scalar values), never more than
// the text holds.
struct Edit {
  std::string text;
  std::uint32_t caret = 0;
  bool all_selected = false;
  bool operator==(const Edit&) const = default;
};

// Characters in UTF-8 text.
std::uint32_t char_count(std::string_view text);

// The buffer operations; each reads and writes `edit` once. `max` is the field's limit in
// characters, 0 for none.
void type_text(const rx::Signal<Edit>& edit, std::string_view s, std::uint32_t max);
void erase_one(const rx::Signal<Edit>& edit);
void clear(const rx::Signal<Edit>& edit);
// The field display's double click: voids a tap's pending answer (`tap_seq` + 1).
void select_all(const rx::Signal<Edit>& edit, const rx::Signal<std::uint32_t>& tap_seq);

// The page scripts of the field display, run in the overlay page: the mean width of one
// shown character (null without characters), and the character index a tap at "{X}" lands
// before.
extern const char* const WIDTH_SCRIPT;
extern const char* const CARET_SCRIPT;
// `x` in plain decimal with the fewest digits that read back the same (no exponent).
std::string plain_number(double x);

// How the keyboard reaches the console page's field: the overlay provides
// ui::overlay::write_and_press and ui::overlay::cancel_field here.
struct FieldCommands {
  std::function<void(std::string_view token, std::string_view text, std::string_view key,
                     bool shift, std::string_view after)>
      write_and_press;
  std::function<void(std::string_view token)> cancel_field;
};

// OK's statement after the write: lets go of the field's focus 150 ms later if it still has it.
inline constexpr std::string_view kBlur =
    "setTimeout(() => { if (document.activeElement === el) el.blur(); }, 150);";

struct touch_keyboardProps {
  rx::Signal<std::optional<touch::KbRequest>> request;
  bool operator==(const touch_keyboardProps& o) const { return request == o.request; }
};
// Reads the settings store (`qwertz`) and FieldCommands from the window's context.
vdom::VNode touch_keyboard(const touch_keyboardProps& props);

}  // namespace ui::keyboard
