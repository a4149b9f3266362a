#pragma once
// The Templates tab through the whole root on the fake page, the mirror fed the engine's own
// deltas: Drums (one strip, routed to Vox), Vox (seven strips, Pre) and Keys (none).

#include <string>
#include <vector>

#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/templates/page/page.hpp"

namespace ui::templates::testing {

inline proto::Template make_template(std::uint32_t id, std::string name) {
  proto::Template t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

inline proto::MixerState desk_state() {
  namespace rt = proto::routing_testing;
  auto s = proto::check_testing::fresh();
  auto drums = make_template(1, "Drums");
  drums.auto_to = {2};
  drums.file.strip.fader_db = -3.0f;
  auto vox = make_template(2, "Vox");
  vox.file.strip.takes = proto::SendKind::Pre;
  auto keys = make_template(3, "Keys");
  s.templates = {drums, vox, keys};
  s.next_template = 4;
  auto kick = rt::channel(1, "Kick");
  kick.template_ = 1;
  s.strips.push_back(kick);
  for (std::uint32_t id = 2; id <= 8; ++id) {
    auto v = rt::channel(id, "Vox " + std::to_string(id - 1));
    v.template_ = 2;
    s.strips.push_back(v);
  }
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{2}};
  s.next_id = 9;
  return s;
}

struct TemplatesDesk : section::testing::EditDesk {
  void TearDown() override {
    settings::TEMPLATE_EDITOR.reset();
    LOOK.reset();
    EditDesk::TearDown();
  }
  const settings::SettingsStore& store() { return values->settings; }
  void page(proto::MixerState s = desk_state()) {
    open(std::move(s));
    store().field<&settings::Settings::view>().set(settings::View::Layout);
    store().set_layout_tab(settings::LayoutTab::Templates);
    settle();
  }
  // "name | sub", with " *" for the selected row.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto r : shell.query_all(".cv-device-scroll .cv-device-box")) {
      std::string line = shell.text(shell.children(r).at(0)) + " | " + shell.text(shell.children(r).at(1));
      if (shell.attribute(r, "class").value_or("").ends_with(" selected")) line += " *";
      out.push_back(line);
    }
    return out;
  }
  std::vector<shell::NodeId> buttons(const std::string& label, const std::string& within = ".cv-devices") {
    std::vector<shell::NodeId> out;
    for (auto b : shell.query_all(within + " button"))
      if (shell.text(b) == label) out.push_back(b);
    return out;
  }
  shell::NodeId button(const std::string& label, const std::string& within = ".cv-devices") {
    const auto b = buttons(label, within);
    if (b.empty()) throw std::runtime_error("no button " + label);
    return b.front();
  }
  bool disabled(shell::NodeId b) { return shell.attribute(b, "disabled").has_value(); }
  bool toggled(shell::NodeId b) { return shell.attribute(b, "class").value_or("").find("toggled") != std::string::npos; }
  // The tooltip the button shows under the pointer.
  std::string hint(shell::NodeId b) {
    shell.set_rect("button", {0, 0, 10, 10});
    vdom::wire::EventData d;
    d.pointer_type = "mouse";
    shell.dispatch(b, "pointerenter", d);
    settle();
    const auto t = texts(".tooltip");
    shell.dispatch(b, "pointerleave", d);
    settle();
    return t.empty() ? "<none>" : t.front();
  }
  void click(shell::NodeId b) {
    shell.dispatch(b, "click");
    settle();
  }
  void click(const std::string& label) { click(button(label)); }
  void select(std::size_t row) {
    shell.dispatch(shell.query_all(".cv-device-scroll .cv-device-box").at(row), "click");
    settle();
  }
  // The route row of another template: its Route and Shared Strip buttons.
  std::pair<shell::NodeId, shell::NodeId> route_row(std::size_t n) {
    const auto row = shell.query_all(".cv-route").at(n);
    const auto kids = shell.children(row);
    return {kids.at(1), kids.at(2)};
  }
  template <class C>
  std::vector<C> sent_of() {
    std::vector<C> out;
    for (const auto& c : sent())
      if (const auto* x = std::get_if<C>(&c)) out.push_back(*x);
    return out;
  }
  std::string warning() {
    const auto w = texts(".cv-device-head .warn");
    return w.empty() ? "<none>" : w.front();
  }
  // The text a field shows.
  std::string field_value(const std::string& selector) {
    const auto n = shell.query(selector);
    const auto v = n ? shell.property(*n, "defaultValue") : std::nullopt;
    const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
    return t ? t->value : "<none>";
  }
  void type_name(std::string v) {
    shell.input(".cv-device-head .cv-pick-field input", std::move(v));
    settle();
  }
};

}  // namespace ui::templates::testing
