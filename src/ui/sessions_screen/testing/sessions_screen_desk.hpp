/*
 * Drives a test of the Sessions page from both ends. Deltas and peek answers go in through the
 * fake connection, clicks and typing go in through the shell, and tests read back the rendered
 * texts and the sent commands. The fixture keeps its own mixer state beside the one the UI holds,
 * and changes made through feed reach both. Helpers that change something settle before they
 * return, so the next read sees the finished render. Call open first: it connects the console and
 * switches the view to Sessions.
 */
#pragma once
// The Sessions screen's desk on the screen alone (SessionsDesk) or the whole root
// (main_window/desk_fixture.hpp): the console it opens, deltas and peek answers fed through the
// link's fake connection, and the screen's buttons, tiles and texts read and pressed.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/partial/peek_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::sessions_screen::testing {

using namespace std::chrono_literals;
using alert::AlertResult;
using proto::check_testing::strip;
namespace delta = proto::delta;
namespace cmd = proto::cmd;

inline proto::MixerState desk() {
  auto s = proto::check_testing::fresh();
  s.strips = {strip(1, "Vox"), strip(2, "Bass"), strip(3, "Rev"), strip(4, "VCA")};
  // Strip 3 becomes a send of strip 1 and strip 4 a group, so the desk holds more than plain
  // channels.
  s.strips[2].send_of = proto::StripId{1};
  s.strips[3].group = proto::Group{};
  // The flag marks a folder. The list nests two levels deep and isn't in tree order, and the open
  // session, Shows/Sunday, lies in a folder rather than at the top.
  s.sessions = {{"Shows", true},         {"Other", false},        {"Shows/Sub", true},
                {"Shows/Monday", false}, {"Shows/Sunday", false}, {"Shows/Sub/Deep", false}};
  s.session.name = "Shows/Sunday";
  return s;
}

template <class Desk>
struct ScreenOn : Desk {
  using Desk::engine_conn;
  using Desk::settle;
  using Desk::shell;
  using Desk::start_connected;
  using Desk::values;
  // The test's own copy of the mixer state. Deltas passed to feed keep it in step; peek answers
  // don't touch it.
  proto::MixerState state = desk();
  void open(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
    view(settings::View::Sessions);
    (void)sent();
  }
  void view(settings::View v) {
    values->settings.template field<&settings::Settings::view>().set(v);
    settle();
  }
  void feed(proto::Delta d) {
    // Apply comes before the send because the send moves the delta away.
    proto::apply(state, d);
    engine_conn->delta(std::move(d));
    settle();
  }
  void session(std::optional<std::string> name, bool dirty) {
    feed(delta::Session{proto::SessionInfo{std::move(name), dirty, false}});
  }
  void answer_peek(const std::string& path, std::optional<proto::MixerState> file,
                   std::string error = {}) {
    engine_conn->delta(partial::testing::peek_answer(path, std::move(file), std::move(error)));
    settle();
  }
  // What was sent, without the browser's list requests.
  std::vector<proto::Command> sent() {
    return partial::testing::without_listings(engine_conn->sent);
  }
  // What was sent but peeks (a pick or the next scene asks for its file).
  std::vector<proto::Command> commands() {
    // Lets a test compare the user's commands without counting the file reads that picking a
    // session sets off.
    auto out = sent();
    std::erase_if(
        out, [](const proto::Command& c) { return std::holds_alternative<cmd::PeekSession>(c); });
    return out;
  }
  std::string text_of(const std::string& sel) { return ui::shell::testing::text_of(shell, sel); }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  std::optional<vdom::wire::NodeId> button(const std::string& sel, const std::string& label) {
    for (auto b : shell.query_all(sel + " button"))
      if (shell.text(b) == label) return b;
    return std::nullopt;
  }
  bool disabled(const std::string& label, const std::string& sel = ".cv-session-actions") {
    const auto b = button(sel, label);
    // A missing button records a failure and reads as enabled, so the test goes on without
    // dereferencing an empty id.
    if (!b) ADD_FAILURE() << "no " << label;
    return b && shell.attribute(*b, "disabled").has_value();
  }
  void press(const std::string& label, const std::string& sel = ".cv-screen") {
    const auto b = button(sel, label);
    // The assertion leaves this helper alone; the calling test records the failure and carries on.
    ASSERT_TRUE(b) << "no " << label;
    shell.dispatch(*b, "click");
    settle();
  }
  void tile(const std::string& name) {
    for (auto n : shell.query_all(".cv-strip-inline .cv-strip-tile .cv-strip-tile-name"))
      if (shell.text(n) == name) {
        shell.dispatch(n, "click");
        settle();
        // Leaves at the first match, so node ids collected before the click aren't used after the
        // new render.
        return;
      }
    ADD_FAILURE() << "no tile " << name;
  }
  void type(const std::string& t) {
    shell.input(".cv-pick-field input", t);
    settle();
  }
  std::string field() {
    // Reads the value the screen rendered into the input. The input must be on the page, since the
    // query result is dereferenced unchecked.
    const auto v = shell.property(*shell.query(".cv-pick-field input"), "defaultValue");
    const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
    return t ? t->value : "<none>";
  }
  // The status line: the side pane's first status.
  std::string status() { return text_of(".cv-strip-inline .cv-strip-side .cv-session-status"); }
  void enter(const std::string& name) {
    for (auto n : shell.query_all(".cv-strip-inline .cv-strip-tile .cv-strip-tile-name"))
      if (shell.text(n) == name) {
        shell.dispatch(n, "dblclick");
        settle();
        return;
      }
    ADD_FAILURE() << "no folder " << name;
  }
  std::vector<std::string> info() { return texts(".cv-session-info .cv-session-status"); }
  std::vector<std::string> peeks(const std::vector<proto::Command>& out) {
    std::vector<std::string> paths;
    for (const auto& c : out)
      if (const auto* p = std::get_if<cmd::PeekSession>(&c)) paths.push_back(p->path);
    return paths;
  }
  void choose_fade(const std::string& label) {
    const auto trigger = shell.query(".cv-session-info .cv-pick button");
    ASSERT_TRUE(trigger);
    shell.dispatch(*trigger, "click");
    // The menu has to be rendered before press can look for the label in it.
    settle();
    press(label, ".cv-session-menu");
  }
  // The notices saying a save did not finish.
  long unsaved_notices() {
    const auto& l = values->notices.list().peek();
    // Matches the notice's exact wording, so a changed text makes this count zero.
    return std::count_if(l.begin(), l.end(), [](const notices::Notice& n) {
      return n.level == notices::kWarning &&
             n.text == "The session wasn't saved yet, so it stays open";
    });
  }
};

}  // namespace ui::sessions_screen::testing
