#pragma once
// The Edit screen's desk on the screen alone (section/edit_desk_testing.hpp) or the whole root
// (section/edit_root_desk_testing.hpp): the console it opens, a strip's section shown, the head's
// readers.

#include <chrono>
#include <string>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::edit::testing {

using namespace std::chrono_literals;
using proto::StripId;
namespace sec = settings::section;
namespace rt = proto::routing_testing;

inline proto::MixerState desk_state() {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, "Kick");
  kick.color = 3;
  kick.inserts = {proto::InsertKind{proto::insert::TestDelay{10}}, std::nullopt};
  auto own = rt::send_strip(5, 1);
  own.color = 7;
  s.strips = {kick, rt::send_strip(2, 1), rt::control(3, proto::Group{}, "Drums"),
              rt::send_strip(4, 99), own};
  // Only strips 1 and 3 are placed on the first layer; 2, 4 and 5 exist without a slot there.
  s.layers[0].slots = {StripId{1}, StripId{3}};
  // One above the highest id in use, 5.
  s.next_id = 6;
  return s;
}

// Desk is a dependent base, so its members need these using lines to be found by plain name.
template <class Desk>
struct EditScreenOn : Desk {
  using Desk::open;
  using Desk::settle;
  using Desk::shell;
  using Desk::texts;
  using Desk::values;
  void SetUp() override {
    Desk::SetUp();
    open(desk_state());
  }
  const settings::SettingsStore& store() { return values->settings; }
  void show(std::uint32_t id, settings::Section section) {
    store().edit(StripId{id}, std::move(section));
    settle();
  }
  std::string at(vdom::wire::NodeId n, const std::string& a) {
    return shell.attribute(n, a).value_or("<none>");
  }
  std::string title() {
    return texts(".cv-screen-title").empty() ? "<none>" : texts(".cv-screen-title").front();
  }
  std::string head_class() {
    const auto n = shell.query_all(".cv-edit-head");
    return n.empty() ? "<none>" : at(n.front(), "class");
  }
};

}  // namespace ui::edit::testing
