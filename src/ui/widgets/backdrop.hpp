#pragma once
// The one rule of a card on a dimmed page (`cv-strip-modal`), whatever opens it:
//
// - The card and the dimmed page beside it take no press until the card has been shown 300 ms,
//   counted from the page's word that the card is in it (a double click on what opened it puts
//   its second half on the card just shown, or beside it). One signal, `armed`, gives both in one
//   render, so the page gets them in one patch: the card's `pointer-events` (a press on it till
//   then falls on the dimmed page), and the dimmed page's listeners and `data-cv-armed`
//   (it hears no press till then). A card of a parent that is always there is timed from its own
//   showing too: the clock lives in the dimmed page's node.
// - A card that closes beside it closes after a mouse press and its release both on the dimmed
//   page beside it. A touch or pen tap beside it (a stray tap on a desk's screen would lose the
//   pick being made), a click in the card, a press begun in the card that ends beside it and a
//   press begun beside it that ends on the card (whose click the browser gives the dimmed page,
//   both's ancestor) leave it open.
//
// The cards that close so: the patch, routes and other-inputs popups and a device's inputs
// popup; Layout's Add Strips and Show; the Strip page's copy popups; a template's colour and
// icon; the file browser's modal form (Save, Load, Move…); the partial recall dialog; the strip
// files menu's Reset and Copy; the recorder's remap, outputs and tracks popups and the control
// strips' members and source popups (`popup_scrim`); an insert's settings; the Devices page's
// Add device and an alias's channel range. Those that do not (`use_backdrop`), closed only by
// their own controls and Escape: the template editor, a send strip's popup, the benchmark's
// set-up card and run screen and the strip pickers (`channel_picker`); a name prompt keeps what
// was typed and stays. docs/32 holds the same list.

#include <optional>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::widgets {

struct Backdrop {
  // Whether the last press on the dimmed page beside the card was a mouse's; none after a
  // click took it, or once a press began in the card or a release came on it.
  rx::Signal<std::optional<bool>> pressed;
  vdom::Callback<void()> close;
  // Whether a mouse click beside the card closes it.
  bool closes = true;
  // False until the card has been shown 300 ms; false again once it is gone.
  rx::Signal<bool> armed;
  // The page's word that the card is in it, since it last showed.
  rx::Signal<bool> shown;
  // The dimmed page `node`: the card's clock, and once armed the attribute `data-cv-armed` (a
  // test's click beside the card waits for it, as a person does) and, for a card that closes
  // so, the rule's pointer-down and click handlers.
  vdom::VNode on(vdom::VNode node) const;
  // The card: no press until armed. For a card that closes beside it, its presses and clicks
  // stop in it, and its press or a release on it forgets a press begun beside it (one released
  // outside the window, or one dragged onto the card), whose click would close the card.
  vdom::VNode card(vdom::VNode node) const;
  // Content shown on the dimmed page as the card, in a wrapper that takes no box of its own.
  vdom::VNode content(vdom::Children content) const;
};

// A card closed by a mouse click beside it, by its own controls and Escape.
Backdrop use_backdrop_close(vdom::Callback<void()> close);
// A card closed only by its own controls and Escape.
Backdrop use_backdrop();

}  // namespace ui::widgets
