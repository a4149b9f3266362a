#pragma once
// The one rule of whatever opens over what opened it: a card on a dimmed page (`cv-strip-modal`),
// a question (`alert-background`), a name prompt (`cv-strip-prompt`), the Edit view, and a mode's
// bar that takes the strip menu's place in the top bar. Menus and pick lists are not held to it:
// their button is a toggle and a click on their overlay closes them.
//
// - It takes no press, in it or beside it, until it has been shown 300 ms, counted from the
//   page's word that it has been drawn, its "drawn" event (a double click on its opener puts its
//   second half on what was just shown, or beside it; a heavy patch's layout can take most of
//   300 ms before anything is on the screen). One signal, `armed`, gives both in one render, so the
//   page gets them in one patch: `data-cv-armed` on the node that carries `data-cv-card` (the
//   stylesheet holds everything inside a node not yet armed at pointer-events: none, a control that
//   sets its own too: the guard's one place) and, for one that closes beside it, the dimmed page's
//   listeners. A card of a parent that is always there is timed from its own showing too: the
//   clock lives in the dimmed page's node.
// - One that closes beside it closes after a mouse press and its release both on the dimmed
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
// Add device and an alias's channel range; a question with Cancel. Those that do not
// (`use_backdrop`), closed only by their own controls and Escape: the template editor, a send
// strip's popup, the benchmark's set-up card and run screen, the strip pickers
// (`channel_picker`), a question without Cancel, and a name prompt, which keeps what was typed
// and stays. docs/32 holds the same list.

#include <memory>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::widgets {

// The attribute of the node that holds the rule, and the one it gets once armed.
inline constexpr const char* kCard = "data-cv-card";
inline constexpr const char* kArmed = "data-cv-armed";

// How many cards, questions and prompts a window's page shows (the window's root provides it):
// while one is up, the page behind it takes no key but the card's own (Escape closes it).
struct CardsUp {
  std::shared_ptr<int> count = std::make_shared<int>(0);
  bool any() const { return *count > 0; }
};

// Whether the window showing the page is on screen (the root of a window that is shown only now
// and then provides it: the overlay window, whose page draws a question before the window shows).
struct WindowShown {
  rx::Signal<bool> on;
};

struct Backdrop {
  // Whether the last press on the dimmed page beside the card was a mouse's; none after a
  // click took it, or once a press began in the card or a release came on it.
  rx::Signal<std::optional<bool>> pressed;
  vdom::Callback<void()> close;
  // Whether a mouse click beside the card closes it.
  bool closes = true;
  // False until the card has been shown 300 ms; false again once it is gone.
  rx::Signal<bool> armed;
  // The page's word that the card has been drawn, since it last showed.
  rx::Signal<bool> shown;
  // The window's count it joins while shown; none for what leaves the page its keys (the Edit
  // view, a bar).
  std::shared_ptr<int> up;
  // The window's own showing, where it has one: the 300 ms wait for it too.
  std::optional<rx::Signal<bool>> window;
  // The dimmed page `node` (or a bar, which has none, itself): the card's clock, `data-cv-card`,
  // and once armed `data-cv-armed` (a test's click beside the card waits for it, as a person
  // does) and, for a card that closes so, the rule's pointer-down and click handlers.
  vdom::VNode on(vdom::VNode node) const;
  // The card, inside `on`'s node. For a card that closes beside it, its presses and clicks stop
  // in it, and its press or a release on it forgets a press begun beside it (one released
  // outside the window, or one dragged onto the card), whose click would close the card.
  vdom::VNode card(vdom::VNode node) const;
  // Content shown on the dimmed page as the card, in a wrapper that takes no box of its own.
  vdom::VNode content(vdom::Children content) const;
};

// A card closed by a mouse click beside it, by its own controls and Escape.
Backdrop use_backdrop_close(vdom::Callback<void()> close);
// A card closed only by its own controls and Escape.
Backdrop use_backdrop();

// A bar that opens in the place of what opened it (a mode's bar in the top bar), held to the
// rule with no dimmed page: `children` in a `div` of class `cls`, closed by its own controls.
struct shown_barProps {
  std::string cls;
  vdom::Children children;
};
BOOST_DESCRIBE_STRUCT(shown_barProps, (), (cls, children))
vdom::VNode shown_bar(const shown_barProps& p);

}  // namespace ui::widgets
