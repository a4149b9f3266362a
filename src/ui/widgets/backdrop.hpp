#pragma once
// The one backdrop rule of popups: a card on the dimmed page closes after a mouse press that
// began on the page beside it and the click that ends it there; a touch or pen tap beside it
// (a stray tap on a desk's screen would lose the pick being made), a click in the card, a
// press begun in the card that ends beside it, and a press in the first 300 ms after the card
// opened (a double click's second half on what opened it) leave it open.
//
// The cards that close so: the patch, routes and other-inputs popups and a device's inputs
// popup; Layout's Add Strips and Show; the Strip page's copy popups; a template's colour and
// icon; the file browser's modal form (Save, Load, Move…); the partial recall dialog; the strip
// files menu's Reset and Copy; the recorder's remap, outputs and tracks popups and the control
// strips' members and source popups (`popup_scrim`); an insert's settings; the Devices page's
// Add device and an alias's channel range. Those that do not, closed only by their own
// controls and Escape: the template editor, a send strip's popup, the benchmark's set-up card,
// the strip pickers (`channel_picker`) and the name prompts, which keep what was typed.
// docs/32 holds the same list.

#include <optional>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::recorder {

struct Backdrop {
  // Whether the last press on the dimmed page beside the card was a mouse's; none after a
  // click took it, or once a press began in the card.
  rx::Signal<std::optional<bool>> pressed;
  vdom::Callback<void()> close;
  // False for the first 300 ms: a press then is no press beside the card.
  rx::Signal<bool> armed;
  // Adds the rule's pointer-down and click handlers to `node`, the dimmed page, and, once armed,
  // the attribute `data-cv-armed` (read in the renderer's scope, so the card shows it).
  vdom::VNode on(vdom::VNode node) const;
  // Adds the card's: its presses and clicks stop in it, and its press forgets one begun beside
  // it that ended nowhere (released outside the window), which the click of a press from the
  // card out would otherwise take for its own.
  vdom::VNode card(vdom::VNode node) const;
  // Content shown on the dimmed page as the card, in a wrapper that takes no box of its own.
  vdom::VNode content(vdom::Children content) const;
};

Backdrop use_backdrop_close(vdom::Callback<void()> close);

}  // namespace ui::recorder
