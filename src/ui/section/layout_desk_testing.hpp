#pragma once
// A Layout screen tab on an Edit desk (`Base`: the Layout screen alone,
// layout_screen/testing/layout_screen_desk.hpp, or the whole root, edit_root_desk_testing.hpp),
// with the readers its list-and-pane pages share: the rows, the buttons and the Commands sent.

#include <stdexcept>
#include <string>
#include <vector>

#include "src/settings/store.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::section::testing {

template <class Base>
struct LayoutDeskOn : Base {
  using Base::open;
  using Base::sent;
  using Base::settle;
  using Base::shell;
  using Base::values;
  const settings::SettingsStore& store() { return values->settings; }
  // Connected with `s`, on the Layout screen's `tab`.
  void layout_tab(proto::MixerState s, settings::LayoutTab tab) {
    open(std::move(s));
    store().template field<&settings::Settings::view>().set(settings::View::Layout);
    store().set_layout_tab(tab);
    settle();
  }
  // The list's rows as "name | sub", with " *" for the selected one.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto r : shell.query_all(".cv-device-scroll .cv-device-box")) {
      std::string line =
          shell.text(shell.children(r).at(0)) + " | " + shell.text(shell.children(r).at(1));
      if (shell.attribute(r, "class").value_or("").ends_with(" selected")) line += " *";
      out.push_back(line);
    }
    return out;
  }
  void select(std::size_t row) {
    shell.dispatch(shell.query_all(".cv-device-scroll .cv-device-box").at(row), "click");
    settle();
  }
  // The first button reading `label`, below `within` when given.
  vdom::wire::NodeId button(const std::string& label, const std::string& within = "") {
    for (auto b : shell.query_all(within.empty() ? "button" : within + " button"))
      if (shell.text(b) == label) return b;
    throw std::runtime_error("no button " + label);
  }
  bool disabled(vdom::wire::NodeId b) { return shell.attribute(b, "disabled").has_value(); }
  bool toggled(vdom::wire::NodeId b) {
    return shell.attribute(b, "class").value_or("").find("toggled") != std::string::npos;
  }
  void click(vdom::wire::NodeId b) {
    shell.dispatch(b, "click");
    settle();
  }
  void click(const std::string& label, const std::string& within = "") {
    click(button(label, within));
  }
  // The Commands of one kind sent since the last look (the others are dropped too).
  template <class C>
  std::vector<C> sent_of() {
    std::vector<C> out;
    for (const auto& c : sent())
      if (const auto* x = std::get_if<C>(&c)) out.push_back(*x);
    return out;
  }
  // The text a field shows.
  std::string field_value(const std::string& selector) {
    const auto n = shell.query(selector);
    const auto v = n ? shell.property(*n, "defaultValue") : std::nullopt;
    const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
    return t ? t->value : "<none>";
  }
};

inline proto::Template make_template(std::uint32_t id, std::string name) {
  proto::Template t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

}  // namespace ui::section::testing
