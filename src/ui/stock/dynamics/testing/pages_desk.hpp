/*
 * Gives page tests a fixture with a known console and helpers that act through the rendered nodes,
 * so a test works the page by clicks, typing and mouse moves. PagesOn is layered on a desk class
 * given as template parameter, which supplies the shell, the engine and the record of sent
 * messages. SetUp opens the state from page_state; a test then calls show or mount_page, works the
 * controls and compares what was sent. The helpers settle after each event because the next node
 * they look for may appear only after a render.
 */
#pragma once
// The dynamics pages' desk on the Edit screen alone (section/edit_desk_testing.hpp) or the whole
// root (section/edit_root_desk_testing.hpp): the console it opens, a stage's page shown or mounted
// alone, and the knobs, handles, picks and cut boxes read and worked as a hand would.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/section/frame/frame.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/uikit/vdom/protocol.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::stock::testing {

using namespace std::chrono_literals;
using proto::StripId;
using strip_dsp::params::Character;
using strip_dsp::params::GateMode;
using strip_dsp::params::Sat;
using strip_dsp::params::Stage;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
namespace cmd = proto::cmd;
using NodeId = vdom::wire::NodeId;
using app::console::edit_strip;

// A strip name made of markup, so a test can tell whether names are shown as plain text.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>";

// Strip 1 has all four dynamics stages on and is the one expect_one checks. The other three give
// the pages further strips to list.
inline proto::MixerState page_state() {
  auto s = proto::check_testing::fresh();
  auto vox = rt::channel(1, "Vox");
  vox.section.gate.on = true;
  vox.section.comp.on = true;
  vox.section.deess.on = true;
  vox.section.sat.on = true;
  vox.width = proto::Width::Stereo;
  auto bus = rt::channel(2, kHostile);
  auto fed = rt::channel(3, "Fed");
  auto tmpl = rt::channel(4, "Tmpl");
  tmpl.edits = 9;
  s.strips = {vox, bus, fed, tmpl};
  s.connections = {rt::route(1, 1, 3)};  // Vox feeds Fed: Fed as its key would loop
  // Both counters have to lie beyond the ids used above: strips 1 to 4 and connection 1.
  s.next_id = 5;
  s.next_conn = 2;
  return s;
}

// The base depends on the template parameter, so its members aren't found by plain name; the using
// lines bring them in.
template <class Desk>
struct PagesOn : Desk {
  using Desk::mirror;
  using Desk::mount_side;
  using Desk::open;
  using Desk::provide_values;
  using Desk::sent;
  using Desk::set_strips;
  using Desk::settle;
  using Desk::shell;
  using Desk::side_root;
  using Desk::values;
  void SetUp() override {
    Desk::SetUp();
    open(page_state());
  }
  void TearDown() override {
    // The picker's state lives outside the fixture, so it is closed here or an open one would
    // carry over into the next test.
    KEY_PICKER().set(false);
    Desk::TearDown();
  }
  // The stage's page alone on the side page, sharing the root's engine.
  void mount_page(std::uint32_t id, Stage stage) {
    // Drops the earlier side page before the new one is mounted. What mounting sends is then
    // discarded, so a test sees only the messages of its own actions.
    side_root.reset();
    mount_side(
        vdom::component(section::stage_editor, section::stage_editorProps{StripId{id}, stage}),
        [this](vdom::Root& r) { provide_values(r.scope()); });
    (void)sent();
  }
  // Opens the stage through the settings, as part of the desk's own screen, where mount_page
  // bypasses that screen.
  void show(std::uint32_t id, Stage stage) {
    values->settings.edit(StripId{id}, sec::Stage{stage});
    settle();
    (void)sent();
  }
  std::string cls(NodeId n) { return shell.attribute(n, "class").value_or(""); }
  // Searches depth first, testing n itself before its children, and returns the first match.
  std::optional<NodeId> find(NodeId n, const std::function<bool(NodeId)>& pred) {
    if (pred(n)) return n;
    for (auto c : shell.children(n))
      if (auto f = find(c, pred)) return f;
    return std::nullopt;
  }
  // The added spaces make it match whole class names: "cv-pick" is not found in "cv-pick-field".
  std::optional<NodeId> with_class(NodeId n, const std::string& c) {
    return find(n, [&](NodeId x) {
      const auto k = " " + cls(x) + " ";
      return k.find(" " + c + " ") != std::string::npos;
    });
  }
  // The knob whose caption is `label`.
  std::optional<NodeId> knob(const std::string& label) {
    for (auto n : shell.query_all(".cv-rotary"))
      if (auto c = with_class(n, "cv-rotary-caption"); c && shell.text(*c) == label) return n;
    return std::nullopt;
  }
  // The click swaps the value for an input, and the key press ends the entry; despite the
  // variable's name, the key sent is Enter. A failed ASSERT leaves only this helper, and the
  // calling test runs on.
  void type_knob(const std::string& label, const std::string& typed) {
    const auto k = knob(label);
    ASSERT_TRUE(k) << label;
    shell.dispatch(*with_class(*k, "cv-rotary-value"), "click");
    settle();
    shell.input(".cv-rotary-value input", typed);
    settle();
    vdom::wire::EventData esc;
    esc.key = "Enter";
    shell.dispatch(*shell.query(".cv-rotary-value input"), "keydown", esc);
    settle();
  }
  std::optional<NodeId> handle(const std::string& t) {
    for (auto n : shell.query_all(".cv-handle"))
      if (shell.text(n) == t) return n;
    return std::nullopt;
  }
  // In a DOM mouse event, buttons is a mask of what is held: 1 is the left button, and 0 means
  // released.
  static vdom::wire::EventData mouse(double x, double y, std::uint16_t buttons = 1) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.client_y = y;
    d.buttons = buttons;
    return d;
  }
  // After the press, the move and the release go to the overlay, not the handle. The start at 500,
  // 500 is arbitrary and a negative dy is upwards.
  void drag(const std::string& grip, double dx, double dy) {
    const auto h = handle(grip);
    ASSERT_TRUE(h) << grip;
    shell.dispatch(*h, "mousedown", mouse(500, 500));
    settle();
    shell.dispatch(*shell.query(".cv-drag-overlay"), "mousemove", mouse(500 + dx, 500 + dy));
    settle();
    shell.dispatch(*shell.query(".cv-drag-overlay"), "mouseup", mouse(500 + dx, 500 + dy, 0));
    settle();
  }
  // Opens the pick list captioned `caption` and picks `label`.
  void pick(const std::string& caption, const std::string& label) {
    // The caption is found in the style attribute between single quotes, so 'Slope' can't match
    // part of a longer caption.
    for (auto n : shell.query_all(".cv-pick"))
      if (shell.attribute(n, "style").value_or("").find("'" + caption + "'") != std::string::npos) {
        shell.dispatch(*find(n, [&](NodeId x) { return shell.tag(x) == "button"; }), "click");
        settle();
        for (auto b : shell.query_all(".cv-session-menu button"))
          if (shell.text(b) == label) {
            shell.dispatch(b, "click");
            settle();
            return;
          }
      }
    ADD_FAILURE() << "no pick " << caption << " › " << label;
  }
  // Types into the cut box captioned `caption`, then ends the entry with `finish`.
  void type_cut(const char* caption, const std::string& typed, const char* finish = "Enter") {
    // Takes the first field whose text contains the caption. Another key name in finish, such as
    // Escape, tests how an entry ends without Enter.
    for (auto n : shell.query_all(".cv-typed-field"))
      if (shell.text(n).find(caption) != std::string::npos) {
        shell.dispatch(n, "click");
        settle();
        shell.input(".cv-typed-field input", typed);
        settle();
        vdom::wire::EventData k;
        k.key = finish;
        shell.dispatch(*shell.query(".cv-typed-field input"), "keydown", k);
        settle();
        return;
      }
    ADD_FAILURE() << caption;
  }
  // A missing node yields a marker such as "<no .cv-pick>", so a failed comparison names the
  // selector and nothing is dereferenced.
  std::string text_of(const std::string& sel) {
    const auto n = shell.query(sel);
    return n ? shell.text(*n) : "<no " + sel + ">";
  }
  std::string attr(const std::string& sel, const std::string& a) {
    const auto n = shell.query(sel);
    return n ? shell.attribute(*n, a).value_or("<none>") : "<no " + sel + ">";
  }
  std::string knob_text(const std::string& label) {
    const auto k = knob(label);
    return k ? shell.text(*with_class(*k, "cv-rotary-value")) : "<no knob " + label + ">";
  }
  // The one strip sent, checked against the mirror with `edit` applied to it.
  void expect_one(const std::function<void(proto::Strip&)>& edit, const std::string& what) {
    // Comparing whole strips also catches a field that changed by mistake.
    auto want = mirror(1);
    edit(want);
    const auto got = set_strips();
    ASSERT_EQ(got.size(), 1u) << what;
    EXPECT_EQ(got[0], want) << what;
  }
};

}  // namespace ui::stock::testing
