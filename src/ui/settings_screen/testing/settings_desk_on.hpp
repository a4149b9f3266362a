#pragma once
// The Settings screen's helpers on a desk that shows it (`Base`: the whole root,
// main_window/desk_fixture.hpp, or a screen alone, app/testing/screen_desk.hpp), against a mirror
// the test feeds with the engine's own deltas for what the screen sends.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::settings_screen::testing {

// A patch from a device's input port to strip 1, and one from the solo bus to an output port.
inline proto::Connection in_patch(std::uint32_t id, std::string device, std::uint16_t ch) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = proto::source::Hw{proto::HwPort{std::move(device), ch, proto::Width::Mono}};
  c.to = proto::dest::Strip{proto::StripId{1}};
  return c;
}
inline proto::Connection out_patch(std::uint32_t id, std::string device, std::uint16_t ch) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = proto::source::Solo{0};
  c.to = proto::dest::Hw{proto::HwPort{std::move(device), ch, proto::Width::Mono}};
  return c;
}

template <class Base>
struct SettingsDeskOn : Base {
  proto::MixerState state;

  // Connected with `s`, on the Settings view's `part` tab.
  void tab(proto::MixerState s, settings::SettingsPart part) {
    state = std::move(s);
    this->start_connected(state);
    this->find_window_channel();
    this->values->settings.template field<&settings::Settings::view>().set(
        settings::View::Settings);
    this->values->settings.template field<&settings::Settings::settings_part>().set(part);
    this->settle();
  }
  // A pointer press and its click on `selector`, from a mouse, "touch" or "pen".
  void press(const std::string& selector, const std::string& pointer) {
    vdom::wire::EventData d;
    d.pointer_type = pointer;
    const auto id = this->shell.query(selector);
    ASSERT_TRUE(id) << selector;
    this->shell.dispatch(*id, "pointerdown", d);
    this->shell.dispatch(*id, "click", d);
    this->settle();
  }
  // Puts a new state into the mirror as the engine's snapshot.
  void now(proto::MixerState s) {
    state = std::move(s);
    this->push(state);
  }

  void TearDown() override {
    app::texts::OPEN_PICK().reset();
    Base::TearDown();
  }
  // Connected with `s`, on the Settings view, its General page at `section`.
  void open(proto::MixerState s,
            settings::GeneralSection section = settings::GeneralSection::Engine) {
    state = std::move(s);
    this->start_connected(state);
    show(section);
  }
  void show(settings::GeneralSection section) {
    this->find_window_channel();
    this->values->settings.template field<&settings::Settings::view>().set(
        settings::View::Settings);
    this->values->settings.template field<&settings::Settings::general_section>().set(section);
    this->settle();
  }
  // Carries out what the screen sent as the engine would, feeding the mirror its deltas.
  std::vector<proto::Command> echo() {
    std::vector<proto::Command> out = this->engine_conn->sent;
    for (const auto& c : this->engine_conn->sent) {
      auto o = proto::delta_for(state, c);
      if (!o.has_delta()) continue;
      proto::apply(state, o.delta());
      this->engine_conn->delta(o.delta());
    }
    this->engine_conn->sent.clear();
    this->settle();
    return out;
  }
  std::vector<proto::Command> sent() {
    auto out = this->engine_conn->sent;
    this->engine_conn->sent.clear();
    return out;
  }

  static std::string pick_sel(const std::string& caption) {
    return "[style=\"--cv-caption: '" + caption + "'\"]";
  }
  std::string shown(const std::string& caption) {
    const auto b = this->shell.query_all(pick_sel(caption) + " button");
    return b.empty() ? std::string("<no pick>") : this->shell.text(b.front());
  }
  std::vector<std::string> options(const std::string& caption) {
    open_pick(caption);
    std::vector<std::string> out;
    for (auto id : this->shell.query_all(pick_sel(caption) + " .cv-session-menu button"))
      out.push_back(this->shell.text(id));
    this->shell.dispatch(this->shell.query_all(pick_sel(caption) + " button").front(), "click");
    this->settle();
    return out;
  }
  void open_pick(const std::string& caption) {
    const auto b = this->shell.query_all(pick_sel(caption) + " button");
    ASSERT_FALSE(b.empty()) << caption;
    this->shell.dispatch(b.front(), "click");
    this->settle();
  }
  void choose(const std::string& caption, const std::string& label) {
    open_pick(caption);
    for (auto id : this->shell.query_all(pick_sel(caption) + " .cv-session-menu button"))
      if (this->shell.text(id) == label) {
        this->shell.dispatch(id, "click");
        this->settle();
        return;
      }
    ADD_FAILURE() << "no option " << label << " in " << caption;
  }
  void click_text(const std::string& selector, const std::string& label) {
    for (auto id : this->shell.query_all(selector))
      if (this->shell.text(id) == label) {
        this->shell.dispatch(id, "click");
        this->settle();
        return;
      }
    ADD_FAILURE() << "nothing reads " << label << " at " << selector;
  }
  // A button's hint in the window's tooltip, which shows once the button is measured.
  std::string hint(vdom::wire::NodeId id) {
    this->shell.set_rect("button", {10, 10, 80, 20});
    return Base::hint(id);
  }
  std::vector<std::string> texts(const std::string& selector) {
    return ui::shell::testing::texts(this->shell, selector);
  }
};

}  // namespace ui::settings_screen::testing
