#pragma once
// Name fields that send every keystroke to the engine: the field shows the local text, keeps
// the texts sent and not yet echoed, and takes the engine's value only when it is not the
// echo of one of them.

#include <string>
#include <vector>

#include "src/uikit/rx/signal.hpp"

namespace ui::console {

inline constexpr std::size_t LIVE_TEXT_PENDING = 64;

struct LiveText {
  rx::Signal<std::string> text;
  rx::Signal<std::vector<std::string>> pending;  // oldest first
  rx::Memo<std::string> value;                   // the engine's current value

  // After the owner tried to send `text`: a sent text is pending and shown; an unsent one
  // puts the engine's value back. Reads nothing reactively.
  void typed(std::string text, bool sent) const;
};

// A hook: the text starts as the value; an effect follows the value's changes.
LiveText use_live_text(rx::Memo<std::string> value);

}  // namespace ui::console
