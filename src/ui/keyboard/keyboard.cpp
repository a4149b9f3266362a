// The on-screen keyboard component: loading a request, the two layouts, the keys' actions,
// the erase repeat, the field display's gestures and the backdrop.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/settings/store.hpp"
#include "src/ui/keyboard/keyboard.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::keyboard {

using namespace ui::vdom;
using namespace std::chrono_literals;
using Request = std::optional<touch::KbRequest>;

namespace {

// Lives from pointer down to pointer up or cancel. Caret moves are computed from the starting
// position, not from the last move, so rounding doesn't add up; `moved` tells a drag from a tap.
struct Drag {
  double start_x = 0;
  std::uint32_t start_caret = 0;
  bool moved = false;
};

// The component's state (its hooks), shared by the handlers and tasks.
struct State {
  rx::Signal<Request> request;
  rx::Signal<Edit> edit;
  rx::Signal<std::optional<Drag>> drag;
  // Pixels per character for drags: 14 until the page has been measured, then the last usable
  // measurement.
  rx::Signal<double> char_width;
  rx::Signal<bool> shift;
  rx::Signal<bool> numbers;
  // Changes on each press and each release of the erase key, so a repeat task can tell that its
  // own press is over.
  rx::Signal<std::uint32_t> erase_press;
  // The token of the request already copied into the buffer, empty while the keyboard is closed.
  rx::Signal<std::string> loaded_token;
  rx::Signal<task::TimePoint> opened_at;
  rx::Signal<std::uint32_t> tap_seq;
  // Whether the last pointer down on the backdrop came from something other than a mouse.
  rx::Signal<bool> back_touched;
  rx::Scope* scope = nullptr;
  Root* root = nullptr;
  const FieldCommands* fields = nullptr;
};

// The press itself erases the first character and this task the rest: after 400 ms, then every 125
// ms. Held for one second, it erases at 400, 525, 650, 775 and 900 ms, six characters with the
// first.
task::Task<void> erase_repeat(State st, std::uint32_t press) {
  co_await task::sleep(400ms);
  for (;;) {
    // Checked after every wait, since the key may have been released, the keyboard closed or the
    // caret moved to the start in the meantime.
    if (st.erase_press.peek() != press || !st.request.peek() || st.edit.peek().caret == 0)
      co_return;
    erase_one(st.edit);
    co_await task::sleep(125ms);
  }
}

task::Task<void> measure_width(State st) {
  const auto answer = co_await st.root->eval_value(WIDTH_SCRIPT);
  if (!answer) co_return;
  // Parsing without exceptions yields a discarded value on bad input, which fails the number test
  // just as the script's null does. The old width then stays.
  const auto v = nlohmann::json::parse(*answer, nullptr, false);
  if (!v.is_number()) co_return;
  const double w = v.get<double>();
  // Drags divide by this width, so a collapsed layout must not store a value near 0.
  if (w > 1.0) st.char_width.set(w);
}

task::Task<void> place_caret(State st, double x, std::uint32_t seq) {
  std::string script = CARET_SCRIPT;
  script.replace(script.find("{X}"), 3, plain_number(x));
  const auto answer = co_await st.root->eval_value(std::move(script));
  // The page answers later. If a double click selected everything while this task waited, the
  // number has changed and the answer is stale.
  if (!answer || st.tap_seq.peek() != seq) co_return;
  const auto v = nlohmann::json::parse(*answer, nullptr, false);
  if (!v.is_number_unsigned()) co_return;
  Edit e = st.edit.peek();
  e.all_selected = false;
  // The text may have shrunk since the script ran, so the index is held to the current length.
  e.caret = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(v.get<std::uint64_t>(), char_count(e.text)));
  st.edit.set(std::move(e));
}

void load(const State& st) {
  const auto& r = st.request.get();
  if (!r) {
    // Forgetting the token lets the same field load afresh when it is opened again.
    if (!st.loaded_token.peek().empty()) st.loaded_token.set({});
    return;
  }
  // A request with the token already loaded is left alone, so it can't overwrite what has been
  // typed since.
  if (r->token == st.loaded_token.peek()) return;
  st.loaded_token.set(r->token);
  st.opened_at.set(task::loop().now());
  // The caret starts at the end with everything selected, so the first key replaces the old value:
  // "Kick" followed by S gives "S". An empty value has nothing to select.
  st.edit.set(Edit{r->value, char_count(r->value), !r->value.empty()});
  st.numbers.set(r->numeric);
  st.shift.set(false);
}

// Writes the text and presses Enter in the page's field before the request is cleared, which
// closes the keyboard. `r` is a copy, so clearing the request doesn't touch it.
void commit(const State& st) {
  const auto r = st.request.peek();
  if (!r) return;
  st.fields->write_and_press(r->token, st.edit.peek().text, "Enter", false, kBlur);
  st.request.set(std::nullopt);
}

// Hands over only the token; the typed text is dropped with the request.
void cancel(const State& st) {
  const auto r = st.request.peek();
  if (!r) return;
  st.fields->cancel_field(r->token);
  st.request.set(std::nullopt);
}

// The request stays set, so the keyboard remains open. A request for another token then makes load
// start over with that field.
void move_on(const State& st, bool back) {
  const auto r = st.request.peek();
  if (!r || !(back ? r->prev : r->next)) return;
  st.fields->write_and_press(r->token, st.edit.peek().text, "Tab", back, "");
}

VNode key(std::string cls, std::string shown, std::function<void()> act) {
  return el("div")
      .cls(std::move(cls))
      .attr("data-press", "")
      .child(text(std::move(shown)))
      .on("click", [act = std::move(act)](const Event&) { act(); });
}

VNode char_key(const State& st, std::uint32_t max, std::string c, std::string at = "") {
  return key(at.empty() ? "cv-kb-key" : "cv-kb-key " + at, c,
             [st, max, c] { type_text(st.edit, c, max); });
}

VNode erase_key(const State& st) {
  // If a press stored 5, letting go stores 6 and the repeat task holding 5 ends at its next check.
  // A pointerleave after pointerup merely raises the number again.
  const auto release = [st](const Event&) { st.erase_press.set(st.erase_press.peek() + 1); };
  return el("div")
      .cls("cv-kb-key cv-kb-bs")
      .attr("data-press", "")
      .child(text("\u232B"))
      .on("pointerdown",
          [st](const Event&) {
            // Erasing happens on pointer down rather than on click, so that holding the key can
            // repeat.
            erase_one(st.edit);
            const std::uint32_t press = st.erase_press.peek() + 1;
            st.erase_press.set(press);
            task::spawn(*st.scope, erase_repeat(st, press));
          })
      .on("pointerup", release)
      .on("pointercancel", release)
      .on("pointerleave", release);
}

// A disabled key loses its press mark and gains the "off" class but keeps its click handler;
// move_on itself refuses when there is no such neighbour.
VNode neighbour_key(const State& st, bool back, bool enabled) {
  const std::string name = back ? "Prev" : "Next";
  auto k = el("div").cls(std::string("cv-kb-key cv-kb-") + (back ? "prev" : "next") +
                         (enabled ? "" : " off"));
  if (enabled) k.attr("data-press", "");
  return std::move(k).child(text(name)).on("click", [st, back](const Event&) {
    move_on(st, back);
  });
}

std::vector<VNode> letters(const State& st, const touch::KbRequest& r, bool qwertz, bool shift) {
  std::vector<VNode> keys;
  const auto letter = [&](char c, std::string at = "") {
    // Works for a to z only, as in 'q' - 'a' + 'A' = 'Q'. Digits and symbols bypass this helper,
    // so shift doesn't alter them.
    const char shown = shift ? static_cast<char>(c - 'a' + 'A') : c;
    keys.push_back(char_key(st, r.max, std::string(1, shown), std::move(at)));
  };
  for (const char* s : {"!", "@", "#", "&", "(", ")", "'", "\"", ":", ";"})
    keys.push_back(char_key(st, r.max, s));
  keys.push_back(erase_key(st));
  for (const char* s : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"})
    keys.push_back(char_key(st, r.max, s));
  keys.push_back(key("cv-kb-key cv-kb-clear", "Clear", [st] { clear(st.edit); }));
  // The two letter layouts differ only in where y and z sit.
  for (char c : std::string(qwertz ? "qwertzuiop" : "qwertyuiop")) letter(c);
  keys.push_back(char_key(st, r.max, "-"));
  letter('a', "cv-kb-at2");
  for (char c : std::string("sdfghjkl")) letter(c);
  keys.push_back(key("cv-kb-key cv-kb-ok", "OK", [st] { commit(st); }));
  // Shift is a lock: typing a letter doesn't release it, only another press or loading a new field
  // does. The key is added twice, once on each side of the bottom letter row.
  const auto shift_key = [&] {
    keys.push_back(key(shift ? "cv-kb-key cv-kb-shift cv-kb-on" : "cv-kb-key cv-kb-shift", "\u21E7",
                       [st] { st.shift.set(!st.shift.peek()); }));
  };
  shift_key();
  for (char c : std::string(qwertz ? "yxcvbnm" : "zxcvbnm")) letter(c);
  keys.push_back(char_key(st, r.max, "."));
  keys.push_back(char_key(st, r.max, "_"));
  shift_key();
  keys.push_back(key("cv-kb-key cv-kb-mode", "123", [st] { st.numbers.set(true); }));
  keys.push_back(
      key("cv-kb-key cv-kb-space", "space", [st, max = r.max] { type_text(st.edit, " ", max); }));
  keys.push_back(neighbour_key(st, true, r.prev));
  keys.push_back(neighbour_key(st, false, r.next));
  keys.push_back(key("cv-kb-key cv-kb-cancel", "Cancel", [st] { cancel(st); }));
  return keys;
}

// Has no Prev or Next key. Its keys insert plain characters under the same length limit as the
// letters.
std::vector<VNode> pad(const State& st, const touch::KbRequest& r) {
  std::vector<VNode> keys;
  const auto ch = [&](const char* c, std::string at = "") {
    keys.push_back(char_key(st, r.max, c, std::move(at)));
  };
  keys.push_back(el("div").cls("cv-kb-blank"));
  ch("7", "cv-kb-at8");
  ch("8");
  ch("9");
  keys.push_back(erase_key(st));
  keys.push_back(key("cv-kb-key cv-kb-clear", "Clear", [st] { clear(st.edit); }));
  ch("4", "cv-kb-at8");
  ch("5");
  ch("6");
  ch("-");
  ch("1", "cv-kb-at8");
  ch("2");
  ch("3");
  ch("+");
  keys.push_back(key("cv-kb-key cv-kb-ok", "OK", [st] { commit(st); }));
  ch("0", "cv-kb-at10");
  ch(".", "cv-kb-at14");
  keys.push_back(key("cv-kb-key cv-kb-mode", "ABC", [st] { st.numbers.set(false); }));
  keys.push_back(key("cv-kb-key cv-kb-cancel", "Cancel", [st] { cancel(st); }));
  return keys;
}

VNode caret() {
  return el("span").cls("cv-kb-caret");
}

VNode field(const State& st) {
  const Edit& shown_edit = st.edit.get();
  auto shown = el("span").cls(shown_edit.all_selected ? "cv-kb-text cv-kb-sel" : "cv-kb-text");
  std::uint32_t i = 0;
  // `b` walks bytes and `i` characters: in "é!" character 0 takes bytes 0 and 1, and character 1
  // starts at byte 2. The index goes into data-i, which both page scripts look up.
  for (std::size_t b = 0; b < shown_edit.text.size(); ++i) {
    std::size_t n = 1;
    while (b + n < shown_edit.text.size() &&
           (static_cast<unsigned char>(shown_edit.text[b + n]) & 0xC0) == 0x80)
      ++n;
    const std::string c = shown_edit.text.substr(b, n);
    b += n;
    auto one = el("span").attr("data-i", std::to_string(i)).with_key(std::to_string(i));
    // The caret sits inside the character's span and has no data-i of its own, so the scripts
    // don't count it as a character.
    if (shown_edit.caret == i && !shown_edit.all_selected) one.child(caret());
    // A plain space could collapse to no width in the page, which would upset both measuring and
    // tapping.
    shown.child(std::move(one).child(text(c == " " ? "\u00A0" : c)));
  }
  if (shown_edit.caret == i && !shown_edit.all_selected) shown.child(caret().with_key("caret"));
  return el("div")
      .cls("cv-kb-field label")
      .on("pointerdown",
          [st](const Event& ev) {
            // Each press asks for the width again; until the answer arrives, a drag uses the
            // stored one.
            st.drag.set(Drag{ev.data.client_x, st.edit.peek().caret, false});
            task::spawn(*st.scope, measure_width(st));
          })
      .on("pointermove",
          [st](const Event& ev) {
            auto d = st.drag.peek();
            if (!d) return;
            // Only whole character widths count: at 14 pixels, a move of 13 gives 0 steps and one
            // of -30 gives -2.
            const double steps = std::trunc((ev.data.client_x - d->start_x) / st.char_width.peek());
            if (steps == 0 || !std::isfinite(steps)) return;
            if (!d->moved) {
              d->moved = true;
              st.drag.set(d);
            }
            const double target = static_cast<double>(d->start_caret) + steps;
            Edit e = st.edit.peek();
            if (target == static_cast<double>(e.caret) && !e.all_selected) return;
            e.all_selected = false;
            // Clamping comes before the cast because converting a negative double to an unsigned
            // integer is undefined. From caret 1, four steps left give -3, which becomes 0.
            e.caret = static_cast<std::uint32_t>(
                std::clamp(target, 0.0, static_cast<double>(char_count(e.text))));
            st.edit.set(std::move(e));
          })
      .on("pointerup",
          [st](const Event& ev) {
            const auto d = st.drag.peek();
            if (!d) return;
            st.drag.set(std::nullopt);
            // A drag has already placed the caret, so only a tap asks the page where it landed.
            if (d->moved) return;
            task::spawn(*st.scope, place_caret(st, ev.data.client_x, st.tap_seq.peek()));
          })
      .on("pointercancel",
          [st](const Event&) {
            if (st.drag.peek()) st.drag.set(std::nullopt);
          })
      .on("dblclick", [st](const Event&) { select_all(st.edit, st.tap_seq); })
      .child(std::move(shown));
}

}  // namespace

// Renders nothing but a placeholder without a request. The effect copies a new request into the
// buffer, and the handlers and tasks then work on the signals gathered in State.
VNode touch_keyboard(const touch_keyboardProps& props) {
  State st{.request = props.request,
           .edit = use_signal(Edit{}),
           .drag = use_signal(std::optional<Drag>{}),
           .char_width = use_signal(14.0),
           .shift = use_signal(false),
           .numbers = use_signal(false),
           .erase_press = use_signal(std::uint32_t{0}),
           .loaded_token = use_signal(std::string{}),
           .opened_at = use_signal(task::loop().now()),
           .tap_seq = use_signal(std::uint32_t{0}),
           .back_touched = use_signal(false),
           .scope = &component_scope(),
           .root = &current_root(),
           .fields = &use_context<FieldCommands>()};
  const auto& settings = use_context<settings::SettingsStore>();
  use_effect([st] { load(st); });
  const auto& r = st.request.get();
  if (!r) return placeholder();
  const bool qwertz = settings.field<&settings::Settings::qwertz>().get();
  const bool numbers = st.numbers.get();
  // Clicks inside the card stop here; otherwise they would reach the backdrop's handler and cancel
  // the edit.
  auto card =
      el("div").cls("alert-card vertical cv-kb").on("click", [](const Event&) {}, {.stop = true});
  if (!r->label.empty()) card.child(el("div").cls("alert-title label").child(text(r->label)));
  card.child(field(st));
  card.child(el("div")
                 .cls(numbers ? "cv-kb-grid cv-kb-pad" : "cv-kb-grid")
                 .add_children(numbers ? pad(st, *r) : letters(st, *r, qwertz, st.shift.get())));
  return el("div")
      .cls("alert-background cv-kb-back")
      .on("pointerdown",
          [st](const Event& e) { st.back_touched.set(e.data.pointer_type != "mouse"); })
      .on("click",
          [st](const Event&) {
            // Only a mouse click on the backdrop cancels; a touch or pen there does nothing.
            if (st.back_touched.peek()) return;
            // A click within 400 ms of loading is ignored, such as the second half of a double
            // click on the field that opened the keyboard.
            if (task::loop().now() - st.opened_at.peek() <= 400ms) return;
            cancel(st);
          })
      .child(std::move(card));
}

}  // namespace ui::keyboard
