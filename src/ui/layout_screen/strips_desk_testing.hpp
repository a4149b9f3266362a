/*
 * Gives tests a small mixer state and a desk that drives the strip list through the fake page. A
 * test opens the tab first, then acts by clicking buttons or tapping rows, and reads the outcome
 * back as text lines built from the page's elements and classes. Helpers that dispatch an event or
 * answer an alert settle the page before returning, so the next read sees the result.
 */
#pragma once
// The Layout screen's Strips tab alone on the fake page, the mirror fed the
// engine's own deltas: A and B made from template T1, C from none, on three layers; a control
// strip K.

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/layout_screen/testing/layout_screen_desk.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::layout_screen::testing {

// A sits in slot 0 of the first layer, while B, C and K are on none. K is stored in strips but
// left out of channel_list, so it has no console number; A is its one member. next_id is 5 because
// ids 1 to 4 are taken.
inline proto::MixerState strips_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  s.templates.push_back(proto::Template{.id = 7, .name = "T1"});
  auto a = rt::channel(1, "A");
  a.template_ = 7;
  auto b = rt::channel(2, "B");
  b.template_ = 7;
  auto c = rt::channel(3, "C");
  auto k = rt::control(4, proto::Group{}, "K");
  a.groups = {proto::StripId{4}};
  s.strips = {a, b, c, k};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}};
  s.layers[0].slots = std::vector<std::optional<proto::StripId>>(16);
  s.layers[0].slots[0] = proto::StripId{1};
  s.next_id = 5;
  return s;
}

struct StripsDesk : LayoutScreenDesk {
  const settings::SettingsStore& store() { return values->settings; }
  // The view must be set to Layout, since the desk shows the Edit screen for any other view.
  void strips_tab(proto::MixerState s = strips_state()) {
    open(std::move(s));
    store().field<&settings::Settings::view>().set(settings::View::Layout);
    store().set_layout_tab(settings::LayoutTab::Strips);
    settle();
  }
  // Each list row: number | name | layers | feeds | destinations, "*" picked, "**" anchor;
  // headings as "# caption".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const auto list = shell.query("[id=cv-strip-list]");
    // A missing list gives this marker line, so it cannot be mistaken for a list with no rows.
    if (!list) return {"<no list>"};
    for (auto r : shell.children(*list)) {
      const auto cls = shell.attribute(r, "class").value_or("");
      if (cls.find("cv-channel-section") != std::string::npos) {
        out.push_back("# " + shell.text(r));
        continue;
      }
      if (cls.find("cv-channel-row") == std::string::npos) {
        if (cls == "cv-strip-empty") out.push_back("(" + shell.text(r) + ")");
        continue;
      }
      std::string line;
      bool first = true;
      for (auto c : shell.children(r)) {
        const auto cc = shell.attribute(c, "class").value_or("");
        if (!cc.starts_with("label") && cc != "cv-channel-grip") continue;
        line += (first ? "" : " | ") + shell.text(c);
        first = false;
      }
      // The ending of the class string decides, so these marks depend on the order in which the
      // row's classes are written.
      if (cls.ends_with("anchor"))
        line += " **";
      else if (cls.ends_with("picked"))
        line += " *";
      out.push_back(line);
    }
    return out;
  }
  std::optional<shell::NodeId> button(const std::string& scope, const std::string& label) {
    for (auto b : shell.query_all(scope + " button"))
      if (shell.text(b) == label) return b;
    return std::nullopt;
  }
  // A button that is not found makes value() throw, so it never passes for an enabled one. The
  // attribute's presence is what counts, not its value.
  bool disabled(const std::string& label, const std::string& scope = ".cv-strips-bar") {
    return shell.attribute(button(scope, label).value(), "disabled").has_value();
  }
  void click(const std::string& label, const std::string& scope = ".cv-device-pane") {
    shell.dispatch(button(scope, label).value(), "click");
    settle();
  }
  // A tap on the row of the strip named `name` (by its tile), Shift held when `shift`.
  void tap(const std::string& name, bool shift = false) {
    // Rows and names are paired by index, which holds only while each row has exactly one name
    // element. The click goes to the row, not to the name.
    const auto rows = shell.query_all(".cv-channel-row");
    const auto names = shell.query_all(".cv-channel-row .cv-name-text");
    for (std::size_t i = 0; i < rows.size() && i < names.size(); ++i)
      if (shell.text(names[i]) == name) {
        vdom::wire::EventData d;
        d.shift = shift;
        shell.dispatch(rows[i], "click", d);
        settle();
        return;
      }
    ADD_FAILURE() << "no row " << name;
  }
  // Keeps the order of the commands and skips those of other kinds.
  std::vector<std::uint32_t> removed(const std::vector<proto::Command>& cs) {
    std::vector<std::uint32_t> out;
    for (const auto& c : cs)
      if (const auto* r = std::get_if<proto::cmd::RemoveStrip>(&c)) out.push_back(r->strip.value);
    return out;
  }
  std::string attr(const std::string& selector, const std::string& name) {
    return ui::shell::testing::attr(shell, selector, name);
  }
  const alert::Alert& asked() { return values->alerts.current().peek(); }
  void answer(alert::AlertResult r) {
    values->alerts.answer(r);
    settle();
  }
};

}  // namespace ui::layout_screen::testing
