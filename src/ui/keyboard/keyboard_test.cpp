// The on-screen keyboard on the fake page, on the manual clock, with the page's answers to its
// width and caret scripts scripted (failing ones too): the buffer's operations, the erase
// repeat, the field display's drag, tap and double click, the two layouts, loading requests,
// OK, Cancel, Prev and Next, and the backdrop.
#include "src/ui/keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include "src/settings/store.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::keyboard {
namespace {

using namespace std::chrono_literals;
using fader::testing::WidgetPage;
using Request = std::optional<touch::KbRequest>;

// One call of a FieldCommands function, with its string views copied into strings so a test can
// look at them after the call has returned. `what` is "write" or "cancel"; a cancel fills in only
// the token and leaves the rest at their defaults, so a whole record can be compared at once.
struct Sent {
  std::string what, token, text, key;
  bool shift = false;
  std::string after;
  bool operator==(const Sent&) const = default;
};
// gtest uses this to print the records when a comparison of `sent` fails.
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << s.what << "(" << s.token << ", \"" << s.text << "\", " << s.key << ", " << s.shift
           << ", " << s.after << ")";
}

// `app` is mounted as a bare function without props, so the fixture's state reaches it through
// these pointers. show() sets them before it mounts a page; they point at members of the running
// test's fixture and hold no longer than that.
settings::SettingsStore* g_store = nullptr;
rx::Signal<Request>* g_request = nullptr;
std::vector<Sent>* g_sent = nullptr;

// The mounted root: provides the two contexts touch_keyboard reads, the settings store and the
// field commands, then renders the keyboard on the fixture's request signal. The commands touch no
// field, they only append to `sent`.
vdom::VNode app() {
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_store; });
  vdom::use_context_provider<FieldCommands>([] {
    return FieldCommands{
        [](std::string_view t, std::string_view x, std::string_view k, bool s, std::string_view a) {
          g_sent->push_back(
              {"write", std::string(t), std::string(x), std::string(k), s, std::string(a)});
        },
        [](std::string_view t) {
          g_sent->push_back({"cancel", std::string(t)});
        }};
  });
  return vdom::component(touch_keyboard, touch_keyboardProps{*g_request});
}

struct Keyboard : ::testing::Test {
  settings::SettingsStore store{settings::Settings{}, [](const settings::Settings&) {}};
  rx::Signal<Request> request{Request{}};
  std::vector<Sent> sent;
  // Declared last so that it is destroyed first: the mounted components still refer to the store,
  // the request and the list of sent calls.
  std::unique_ptr<WidgetPage> page;

  // The page's answers are set before it mounts: the first matching answer holds.
  void show(std::vector<std::pair<std::string, std::optional<std::string>>> answers = {}) {
    g_store = &store;
    g_request = &request;
    g_sent = &sent;
    // The old page goes before the request is cleared, so the old keyboard never sees that change
    // and the new one mounts closed. This lets one test call show() once per case.
    page.reset();
    request.set(std::nullopt);
    page = std::make_unique<WidgetPage>(vdom::component(app));
    for (auto& [contains, json] : answers) {
      // An absent answer makes the script fail with an error instead of returning a value.
      if (json)
        page->shell.set_script_answer(contains, json);
      else
        page->shell.set_script_answer(contains, std::nullopt, "TypeError: boom");
    }
  }
  // Puts a request in the signal and lets the keyboard load it; a request already open is simply
  // replaced. The label comes last here but third in KbRequest, so the arguments are reordered on
  // the way.
  void open(std::string token, std::string value, std::uint32_t max = 0, bool numeric = false,
            bool next = false, bool prev = false, std::string label = "") {
    request.set(touch::KbRequest{std::move(token), std::move(value), std::move(label), max, numeric,
                                 next, prev});
    page->settle();
  }
  // The shown text (no-break spaces back to spaces), the caret's index (-1: none), selection.
  std::tuple<std::string, int, bool> shown() {
    // The caret is found in the markup in two forms: as an element of its own between the
    // characters, which is not counted, or as the first child of the character it stands before.
    // With "abc", a caret inside the "b" element gives 1, and one standing alone after "c" gives
    // 3.
    std::string t;
    int caret = -1, i = 0;
    const auto span = page->at(".cv-kb-text");
    for (auto c : page->shell.children(span)) {
      if (page->shell.attribute(c, "class") == "cv-kb-caret") {
        caret = i;
        continue;
      }
      auto inner = page->shell.children(c);
      if (!inner.empty() && page->shell.attribute(inner[0], "class") == "cv-kb-caret") caret = i;
      const auto s = page->shell.text(c);
      t += s == "\u00A0" ? " " : s;
      ++i;
    }
    // The whole class string is compared, so the text counts as selected only with exactly these
    // two classes.
    return {t, caret, page->shell.attribute(span, "class") == "cv-kb-text cv-kb-sel"};
  }
  // Each key in page order as class, shown text, and "press" or "-" for whether it carries
  // `data-press`; a key that is off has none.
  std::vector<std::vector<std::string>> keys() {
    std::vector<std::vector<std::string>> out;
    for (auto k : page->shell.children(page->at(".cv-kb-grid")))
      out.push_back({page->shell.attribute(k, "class").value_or(""), page->shell.text(k),
                     page->shell.attribute(k, "data-press") ? "press" : "-"});
    return out;
  }
  // Clicks the first key with exactly this text, so a letter must be given in the case now shown,
  // and "⇧" means the left one. The click is sent to a key that is off as well, which is how a
  // test proves that such a key does nothing. It returns at once because settling may have
  // replaced the keys being walked.
  void tap_key(std::string_view shown_text) {
    for (auto k : page->shell.children(page->at(".cv-kb-grid")))
      if (page->shell.text(k) == shown_text) {
        page->shell.dispatch(k, "click");
        page->settle();
        return;
      }
    ADD_FAILURE() << "no key " << shown_text;
  }
  // Sends one pointer event to the field display at `x`, always with the same pointer and height.
  // With `settle` false the work it starts stays waiting, so further events can arrive before the
  // page's answers.
  void field(const std::string& event, double x, bool settle = true) {
    page->shell.dispatch(page->at(".cv-kb-field"), event, WidgetPage::pointer(1, x, 20));
    if (settle) page->settle();
  }
};

// Runs each operation on a fresh signal and compares the whole Edit. The carets count characters,
// not bytes: in "a😀b" caret 2 lies at byte 5, and one erase must take all four bytes of the emoji
// and leave caret 1.
TEST(EditBuffer, OperationsKeepTheCaretOnWholeCharacters) {
  struct Case {
    const char* name;
    Edit start;
    std::function<void(const rx::Signal<Edit>&)> op;
    Edit end;
  };
  const auto type = [](const char* s, std::uint32_t max = 0) {
    return [s, max](const rx::Signal<Edit>& e) { type_text(e, s, max); };
  };
  const auto erase = [](const rx::Signal<Edit>& e) { erase_one(e); };
  // The limit is applied after a selection is replaced: "abcd" is over a limit of 3, yet typing
  // over all of it leaves "x". Text that fits only in part is cut, not refused: "abc" with limit 4
  // has room for one, so "xyz" adds just "x".
  const std::vector<Case> cases{
      {"x into abc at 1", {"abc", 1}, type("x"), {"axbc", 2}},
      {"and back", {"axbc", 2}, erase, {"abc", 1}},
      {"x over all of abc", {"abc", 3, true}, type("x"), {"x", 1}},
      {"erasing all of abc", {"abc", 3, true}, erase, {"", 0}},
      {"max 3 on ab", {"ab", 2}, type("c", 3), {"abc", 3}},
      {"max 3 full", {"abc", 3}, type("d", 3), {"abc", 3}},
      {"max 3 over all of abcd", {"abcd", 4, true}, type("x", 3), {"x", 1}},
      {"max 4 takes part of xyz", {"abc", 3}, type("xyz", 4), {"abcx", 4}},
      {"é before ü", {"\u00fc", 0}, type("\u00e9"), {"\u00e9\u00fc", 1}},
      {"erasing é", {"a\u00e9\u00fc", 2}, erase, {"a\u00fc", 1}},
      {"a character of four bytes", {"a\U0001F600b", 2}, erase, {"ab", 1}},
      {"erasing at 0", {"abc", 0}, erase, {"abc", 0}},
      {"clear", {"abc", 2, true}, [](const rx::Signal<Edit>& e) { clear(e); }, {"", 0}},
  };
  for (const auto& c : cases) {
    rx::Signal<Edit> e{c.start};
    c.op(e);
    EXPECT_EQ(e.peek(), c.end) << c.name;
  }
  // With nothing to select the flag stays off, but the sequence still goes from 4 to 5, so a tap's
  // pending answer is voided even on an empty field.
  rx::Signal<Edit> empty{Edit{}};
  rx::Signal<std::uint32_t> seq{4u};
  select_all(empty, seq);
  EXPECT_EQ(empty.peek(), (Edit{"", 0, false})) << "an empty text: nothing selected";
  EXPECT_EQ(seq.peek(), 5u);
}

TEST(EditBuffer, TapPlacesAreWrittenInPlainDecimal) {
  // The last two values are ones that printf's %g would write as 1e-05 and 1e+21; here every digit
  // must be spelled out.
  EXPECT_EQ(plain_number(120.0), "120");
  EXPECT_EQ(plain_number(87.25), "87.25");
  EXPECT_EQ(plain_number(0.00001), "0.00001");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
}

// The word is typed through the keys, so the caret stands at its end. The press itself erases one
// character and the repeats follow on the manual clock.
TEST_F(Keyboard, HoldingEraseRepeatsAfter400MsEvery125MsUntilTheStart) {
  show();
  open("1", "");
  for (const char* c : {"h", "e", "l", "l", "o"}) tap_key(c);
  ASSERT_EQ(shown(), std::tuple("hello", 5, false));
  page->shell.dispatch(page->at(".cv-kb-bs"), "pointerdown", WidgetPage::pointer(1, 0, 0));
  page->settle();
  EXPECT_EQ(std::get<0>(shown()), "hell") << "at once";
  // The advances add up from the press: nothing more at 399 ms, the first repeat at 400, nothing
  // at 524, then one each at 525, 650 and 775. The steps of 1 ms pin both the delay and the
  // interval exactly.
  const std::vector<std::pair<std::chrono::milliseconds, std::string>> steps{
      {399ms, "hell"}, {1ms, "hel"}, {124ms, "hel"}, {1ms, "he"}, {125ms, "h"}, {125ms, ""}};
  for (const auto& [dt, text] : steps) {
    page->loop.advance(dt);
    EXPECT_EQ(std::get<0>(shown()), text) << "after another " << dt.count() << " ms";
  }
  // At 900 ms there is nothing left to erase, and the repeat must stop by itself although the key
  // is still held.
  page->loop.advance(125ms);
  EXPECT_EQ(page->loop.timers_pending(), 0u) << "the repeat ended at caret 0";

  // Released before 400 ms: one character only.
  for (const char* c : {"a", "b", "c"}) tap_key(c);
  page->shell.dispatch(page->at(".cv-kb-bs"), "pointerdown", WidgetPage::pointer(1, 0, 0));
  page->settle();
  page->loop.advance(300ms);
  // Leaving the key ends the hold as a release does. The first repeat was due 100 ms later, so the
  // second that follows would show it if it were still running.
  page->shell.dispatch(page->at(".cv-kb-bs"), "pointerleave", WidgetPage::pointer(1, 0, 0));
  page->loop.advance(1s);
  EXPECT_EQ(shown(), std::tuple("ab", 2, false));

  // The keyboard closing ends a repeat too.
  page->shell.dispatch(page->at(".cv-kb-bs"), "pointerdown", WidgetPage::pointer(1, 0, 0));
  page->settle();
  // The key vanishes while held, so no release will ever reach it; the repeat has to end with the
  // keyboard or its timer would stay behind.
  request.set(std::nullopt);
  page->settle();
  page->loop.advance(1s);
  EXPECT_EQ(page->loop.timers_pending(), 0u);
}

// A drag moves the caret by the distance from the press divided by the character width, cut to
// whole characters and kept within the text. The width is the page's answer when that is a number
// above 1, otherwise 14.
TEST_F(Keyboard, DragsMoveByMeasuredWidthsFromThePressAndEndTheSelection) {
  struct Case {
    const char* name;
    std::optional<std::string> width;  // none: the script fails
    int caret_after_30;                // from caret 1
  };
  // From caret 1 over 30 pixels: 30 / 10 moves 3 to 4, 30 / 12.5 = 2.4 moves 2 to 3, and the
  // fallback 30 / 14 = 2.1 also moves 2. Had the text "20" been taken as a number, the caret would
  // stop at 2; a width of 1 would send it to the end, 5.
  const std::vector<Case> cases{{"measured 10", "10", 4},     {"measured 12.5", "12.5", 3},
                                {"no characters", "null", 3}, {"a text", "\"20\"", 3},
                                {"not above 1", "1", 3},      {"failed", std::nullopt, 3}};
  for (const auto& c : cases) {
    // Each answer is matched by a fragment of the script's text: the first belongs to the width
    // script, the second to the caret script.
    show({{"right - first.left", c.width}, {"const x = ", "1"}});
    open("1", "abcde");
    field("pointerdown", 50);
    field("pointerup", 50);  // a tap: the caret answer puts it at 1
    ASSERT_EQ(shown(), std::tuple("abcde", 1, false)) << c.name;
    field("pointerdown", 100);
    field("pointermove", 130);
    EXPECT_EQ(std::get<1>(shown()), c.caret_after_30) << c.name << " (14 unmeasured)";
  }
  // 2.6 widths to the right from caret 1 → 3; far left → 0; far right → the end.
  show({{"right - first.left", "10"}, {"const x = ", "1"}});
  open("1", "abcde");
  field("pointerdown", 50);
  field("pointerup", 50);
  field("pointerdown", 100);
  // The distance counts from the press at 100 and not from the previous move: 5 pixels give 0, 26
  // pixels give 2, and the two far moves are held at 0 and at 5.
  field("pointermove", 105);
  EXPECT_EQ(std::get<1>(shown()), 1) << "less than one width";
  field("pointermove", 126);
  EXPECT_EQ(std::get<1>(shown()), 3);
  field("pointermove", -900);
  EXPECT_EQ(std::get<1>(shown()), 0);
  field("pointermove", 900);
  EXPECT_EQ(std::get<1>(shown()), 5);
  // The caret script would answer 1 here, so a caret still at 5 shows that the lift was not taken
  // for a tap.
  field("pointerup", 900);
  EXPECT_EQ(std::get<1>(shown()), 5) << "a drag's lift places nothing";

  // A drag ends the whole-text selection.
  open("2", "xyz");
  ASSERT_TRUE(std::get<2>(shown()));
  field("pointerdown", 100);
  // While everything is selected the caret is hidden but stands at the end: 3 less 20 / 10 gives
  // 1.
  field("pointermove", 80);
  EXPECT_EQ(shown(), std::tuple("xyz", 1, false));
  field("pointercancel", 80);
  // Were the drag still alive, this move would be ten widths left of the press and put the caret
  // at 0.
  field("pointermove", 0);
  EXPECT_EQ(std::get<1>(shown()), 1) << "no drag after a cancel";
}

// A tap asks the page where the caret belongs, and the answer is used only if it is a whole number
// of at least 0 and no double click came after the tap.
TEST_F(Keyboard, TapAnswersPlaceTheCaretOnlyWhenFitAndCurrent) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    std::tuple<std::string, int, bool> after;
  };
  // An index past the end is held at the end, 9 becoming 3. Any other unusable answer leaves the
  // text as it was loaded, all selected and with no caret shown.
  const std::vector<Case> cases{
      {"2", "2", {"abc", 2, false}},          {"beyond the end", "9", {"abc", 3, false}},
      {"negative", "-1", {"abc", -1, true}},  {"fractional", "1.5", {"abc", -1, true}},
      {"a text", "\"1\"", {"abc", -1, true}}, {"failed", std::nullopt, {"abc", -1, true}}};
  for (const auto& c : cases) {
    show({{"const x = ", c.answer}});
    open("1", "abc");
    field("pointerdown", 87.25);
    field("pointermove", 90);  // under one width: still a tap
    field("pointerup", 87.25);
    EXPECT_EQ(shown(), c.after) << c.name;
  }
  // The place of the tap must be written into the script as a plain number. Only the last case's
  // page is searched, since show() replaced the earlier ones.
  EXPECT_NE(std::find_if(page->shell.scripts().begin(), page->shell.scripts().end(),
                         [](const std::string& s) {
                           return s.find("const x = 87.25;") != std::string::npos;
                         }),
            page->shell.scripts().end());

  // A tap answer that arrives after a double click changes nothing.
  show({{"const x = ", "1"}});
  open("1", "abc");
  field("pointerdown", 10);
  field("pointerup", 10);
  ASSERT_EQ(shown(), std::tuple("abc", 1, false));
  // The three events are sent without settling, so the tap's answer is still pending when the
  // double click raises the sequence. The answer then belongs to an older number and is dropped;
  // otherwise it would put the caret at 1 and end the selection.
  field("pointerdown", 10, false);
  field("pointerup", 10, false);
  field("dblclick", 10, false);
  page->settle();
  EXPECT_EQ(shown(), std::tuple("abc", -1, true)) << "all selected, the late answer dropped";
}

TEST_F(Keyboard, BothLayoutsKeyByKey) {
  show();
  open("1", "", 0, false, true, false);
  using K = std::vector<std::string>;
  // A plain character key, with an extra class when it starts at a given column.
  const auto c = [](std::string t, std::string at = "") {
    return K{at.empty() ? "cv-kb-key" : "cv-kb-key " + at, t, "press"};
  };
  // Listed in page order, which the indexes further down rely on; a key added to a row shifts them
  // all.
  std::vector<K> want;
  for (const char* s : {"!", "@", "#", "&", "(", ")", "'", "\"", ":", ";"}) want.push_back(c(s));
  want.push_back({"cv-kb-key cv-kb-bs", "\u232B", "press"});
  for (const char* s : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) want.push_back(c(s));
  want.push_back({"cv-kb-key cv-kb-clear", "Clear", "press"});
  for (const char* s : {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "-"})
    want.push_back(c(s));
  want.push_back(c("a", "cv-kb-at2"));
  for (const char* s : {"s", "d", "f", "g", "h", "j", "k", "l"}) want.push_back(c(s));
  want.push_back({"cv-kb-key cv-kb-ok", "OK", "press"});
  want.push_back({"cv-kb-key cv-kb-shift", "\u21E7", "press"});
  for (const char* s : {"z", "x", "c", "v", "b", "n", "m", ".", "_"}) want.push_back(c(s));
  want.push_back({"cv-kb-key cv-kb-shift", "\u21E7", "press"});
  want.push_back({"cv-kb-key cv-kb-mode", "123", "press"});
  want.push_back({"cv-kb-key cv-kb-space", "space", "press"});
  // The request was opened with a next field but no previous one, so Prev is drawn off and lacks
  // `data-press`.
  want.push_back({"cv-kb-key cv-kb-prev off", "Prev", "-"});
  want.push_back({"cv-kb-key cv-kb-next", "Next", "press"});
  want.push_back({"cv-kb-key cv-kb-cancel", "Cancel", "press"});
  EXPECT_EQ(keys(), want);
  EXPECT_EQ(page->shell.attribute(page->at(".cv-kb-grid"), "class"), "cv-kb-grid");
  EXPECT_FALSE(page->shell.query(".alert-title")) << "an empty label: no title";

  // QWERTZ swaps y and z at once.
  store.field<&settings::Settings::qwertz>().set(true);
  page->settle();
  auto swapped = want;
  // Index 27 follows the two upper rows of 11 keys and the letters q to t; index 44 is the first
  // key after the left shift.
  swapped[27] = c("z");
  swapped[44] = c("y");
  EXPECT_EQ(keys(), swapped);

  // Shift: the letters only, both ⇧ keys lit.
  tap_key("\u21E7");
  const auto shifted = keys();
  EXPECT_EQ(shifted[22], c("Q"));
  EXPECT_EQ(shifted[32], c("-"));
  EXPECT_EQ(shifted[33], c("A", "cv-kb-at2"));
  EXPECT_EQ(shifted[43], (K{"cv-kb-key cv-kb-shift cv-kb-on", "\u21E7", "press"}));
  EXPECT_EQ(shifted[53], (K{"cv-kb-key cv-kb-shift cv-kb-on", "\u21E7", "press"}));
  EXPECT_EQ(shifted[51], c("."));
  tap_key("Q");
  tap_key("-");
  // The space key is found by its label but types a single space.
  tap_key("space");
  tap_key("_");
  EXPECT_EQ(std::get<0>(shown()), "Q- _");

  tap_key("123");
  // The pad has no shift, space, Prev or Next, even though this request does have a next field.
  const std::vector<K> pad{{"cv-kb-blank", "", "-"},
                           c("7", "cv-kb-at8"),
                           c("8"),
                           c("9"),
                           {"cv-kb-key cv-kb-bs", "\u232B", "press"},
                           {"cv-kb-key cv-kb-clear", "Clear", "press"},
                           c("4", "cv-kb-at8"),
                           c("5"),
                           c("6"),
                           c("-"),
                           c("1", "cv-kb-at8"),
                           c("2"),
                           c("3"),
                           c("+"),
                           {"cv-kb-key cv-kb-ok", "OK", "press"},
                           c("0", "cv-kb-at10"),
                           c(".", "cv-kb-at14"),
                           {"cv-kb-key cv-kb-mode", "ABC", "press"},
                           {"cv-kb-key cv-kb-cancel", "Cancel", "press"}};
  EXPECT_EQ(keys(), pad);
  EXPECT_EQ(page->shell.attribute(page->at(".cv-kb-grid"), "class"), "cv-kb-grid cv-kb-pad");
  tap_key("ABC");
  // Only the number of keys is compared, because QWERTZ is still on and the texts differ from
  // `want`.
  EXPECT_EQ(keys().size(), want.size());
}

// The token tells one field from another: a new one loads its value fully selected, while the same
// one arriving again while open must not overwrite what was typed.
TEST_F(Keyboard, LoadingRequestsSelectsTheTextAndKeepsEditsOfTheSameToken) {
  show();
  open("4", "abc", 0, true, true, false, "Strip name");
  EXPECT_EQ(shown(), std::tuple("abc", -1, true)) << "all selected, no caret";
  EXPECT_EQ(page->shell.text(page->at(".alert-title")), "Strip name");
  EXPECT_EQ(page->shell.attribute(page->at(".cv-kb-grid"), "class"), "cv-kb-grid cv-kb-pad")
      << "numeric: the pad";
  tap_key("7");
  EXPECT_EQ(shown(), std::tuple("7", 1, false)) << "the first key replaces it";
  open("4", "abc", 0, true, true);
  EXPECT_EQ(std::get<0>(shown()), "7") << "the same token again keeps the edit";
  // Leaves the keyboard on letters with shift on, so that the next field has something to reset.
  tap_key("ABC");
  tap_key("\u21E7");

  // Next: the text written with Tab, the keyboard stays; the next field loads afresh.
  tap_key("Next");
  EXPECT_EQ(sent, (std::vector<Sent>{{"write", "4", "7", "Tab", false, ""}}));
  // Next does not close anything: the request stays until another one replaces it.
  EXPECT_TRUE(request.peek());
  open("5", "", 0, false, false, true);
  EXPECT_EQ(shown(), std::tuple("", 0, false)) << "an empty field: caret 0, nothing selected";
  EXPECT_EQ(page->shell.attribute(page->at(".cv-kb-grid"), "class"), "cv-kb-grid")
      << "letters again";
  EXPECT_EQ(keys()[22][1], "q") << "shift off again";
  tap_key("Next");
  EXPECT_EQ(sent.size(), 1u) << "Next disabled";
  tap_key("Prev");
  // Prev is the same key as Next, Tab, but with shift; an empty text is written too.
  EXPECT_EQ(sent.back(), (Sent{"write", "5", "", "Tab", true, ""}));

  // OK on an empty text writes "" with Enter and the blur, and closes.
  tap_key("OK");
  EXPECT_EQ(sent.back(), (Sent{"write", "5", "", "Enter", false, std::string(kBlur)}));
  EXPECT_FALSE(request.peek());
  EXPECT_FALSE(page->shell.query(".cv-kb-back"));
  open("5", "again");
  EXPECT_EQ(std::get<0>(shown()), "again") << "closed in between: the same token loads anew";
  tap_key("Cancel");
  // Cancel passes on only the token; the edited text goes nowhere.
  EXPECT_EQ(sent.back(), (Sent{"cancel", "5"}));
  EXPECT_FALSE(request.peek());
}

TEST_F(Keyboard, TheBackdropCancelsOnlyForAMouseAfter400Ms) {
  show();
  open("1", "abc");
  const auto back = page->at(".cv-kb-back");
  // The click carries no pointer type, so the keyboard has to go by the last pointerdown before
  // it; both are sent here as a browser would.
  const auto press = [&](vdom::wire::NodeId on, std::string type) {
    page->shell.dispatch(on, "pointerdown", WidgetPage::pointer(1, 5, 5, std::move(type)));
    page->shell.dispatch(on, "click");
    page->settle();
  };
  page->loop.advance(300ms);
  press(back, "mouse");
  EXPECT_TRUE(request.peek()) << "a mouse at 300 ms";
  page->loop.advance(700ms);
  press(back, "touch");
  EXPECT_TRUE(request.peek()) << "a finger never closes it";
  press(page->at(".cv-kb"), "mouse");
  EXPECT_TRUE(request.peek()) << "a click on the card between keys";
  EXPECT_EQ(std::get<0>(shown()), "abc");
  // A finger's last press within the keyboard makes the next click count as touched.
  press(page->at(".cv-kb-field"), "touch");
  page->shell.dispatch(back, "click");
  page->settle();
  EXPECT_TRUE(request.peek());
  EXPECT_TRUE(sent.empty());
  // The mouse press replaces the remembered touch, and 1000 ms have passed since opening.
  press(back, "mouse");
  EXPECT_FALSE(request.peek()) << "a mouse at 1 s cancels";
  EXPECT_EQ(sent, (std::vector<Sent>{{"cancel", "1"}}));
}

}  // namespace
}  // namespace ui::keyboard
