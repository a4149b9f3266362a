// Two X-Touch Extender units against the real engine, as a person sets them up: the window's
// root (on the fake page) and the engine in the console's namespace of a private bridged
// network, fake units at 198.18.0.2 (strips 1–8) and 198.18.0.3 (strips 9–16) in namespaces
// of their own, a temporary HOME and a second engine client. Every wait is on a condition.
#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/controller/mcu.hpp"
#include "src/ui/controller/surface.hpp"
#include "src/ui/controller/units_testing.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

using rtpmidi::testing::Bytes;
using rtpmidi::testing::Datagram;
using rtpmidi::testing::FakeUnit;
namespace xt = controller::xtouch_ext;

// Every MIDI message a unit received, in order (the driver sends one message a packet).
std::vector<Bytes> midi_of(const std::vector<Datagram>& got) {
  std::vector<Bytes> out;
  for (const auto& d : got)
    if (d.port == 'd' && !d.midi().empty()) out.push_back(d.midi());
  return out;
}
std::size_t count(const std::vector<Bytes>& all, const Bytes& m) {
  return std::count(all.begin(), all.end(), m);
}
std::size_t byes(const std::vector<Datagram>& got) {
  return std::count_if(got.begin(), got.end(), [](const Datagram& d) { return d.is("BY"); });
}
Bytes motor(std::uint8_t fader, std::uint16_t pos) {
  return {static_cast<std::uint8_t>(0xE0 + fader), static_cast<std::uint8_t>(pos & 0x7F),
          static_cast<std::uint8_t>(pos >> 7)};
}
const Bytes kMeterMode = {0xF0, 0x00, 0x00, 0x66, xt::DEVICE, 0x20, 0x00, 0x07, 0xF7};

class UnitsOnEngine : public WithEngine {
 protected:
  bool enter_network() override {
    auto h = ::platform::ns::testing::Hub::make("abc");
    if (!h) return false;
    hub_.emplace(std::move(*h));
    // This thread, the engine it starts and the units' thread it starts: the console's.
    return rtpmidi::testing::enter(hub_->ns('a'));
  }
  void TearDown() override {
    WithEngine::TearDown();
    first_.reset();
    second_unit_.reset();
    hub_.reset();
  }
  bool until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    return loop_.run_until(done, limit);
  }
  // The strip as the second client sees it (a blank one until its mirror has it).
  proto::Strip strip(proto::StripId id) {
    const auto* s = proto::find_strip(g_second->state.peek()->strips, id);
    return s ? *s : proto::Strip{};
  }
  // Each unit row of the Controllers tab: its lamp's class and its status text.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto box : shell_.query_all(".cv-device-box .cv-device-status")) {
      const auto spans = shell_.children(box);
      if (spans.size() == 2)
        out.emplace_back(shell_.attribute(spans[0], "class").value_or(""), shell_.text(spans[1]));
    }
    return out;
  }
  std::optional<::platform::ns::testing::Hub> hub_;
  std::optional<FakeUnit> first_, second_unit_;
};

TEST_F(UnitsOnEngine, TwoUnitsShowAndMoveTheirStrips) {
  first_.emplace(hub_->ns('b'), "198.18.0.2");
  second_unit_.emplace(hub_->ns('c'), "198.18.0.3");
  auto& a = *first_;
  auto& b = *second_unit_;
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(second_connected());
  // Kick on slot 1 and Bass on slot 9 of the first layer, at -2 dB.
  const auto& e = values_->engine;
  ASSERT_TRUE(e.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 0}, true));
  ASSERT_TRUE(e.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 8}, true));
  ASSERT_TRUE(until([&] { return e.state.peek()->strips.size() == 2; }));
  const auto on_slot = [&](std::size_t slot) { return *e.state.peek()->layers[0].slots.at(slot); };
  const auto kick = on_slot(0), bass = on_slot(8);
  for (auto [id, name] : {std::pair{kick, "Kick"}, std::pair{bass, "Bass"}}) {
    auto s = *proto::find_strip(e.state.peek()->strips, id);
    s.name = name;
    s.fader_db = -2.0f;
    ASSERT_TRUE(e.send_with(proto::cmd::SetStrip{s}, true));
  }
  ASSERT_TRUE(until([&] { return strip(kick).name == "Kick" && strip(bass).fader_db == -2.0f; }));

  // Settings › Controllers: both units added and enabled.
  values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  values_->settings.field<&settings::Settings::settings_part>().set(
      settings::SettingsPart::Controllers);
  auto units = controller::testing::two_units();
  values_->settings.set_controllers(units);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const Rows on = {{"cv-lamp on", "Connected to Fake X-Touch (198.18.0.2)"},
                   {"cv-lamp on", "Connected to Fake X-Touch (198.18.0.3)"}};
  ASSERT_TRUE(until([&] { return rows() == on; })) << ::testing::PrintToString(rows());

  // Each unit: the meter-mode greeting, its strip's name and its motor at -2 dB.
  const auto pos = controller::xtouch_ext::pos_of(-2.0f);
  for (auto [unit, id] : {std::pair{&a, kick}, std::pair{&b, bass}}) {
    const auto name = app::console::strip_title(*e.state.peek(), strip(id));
    EXPECT_TRUE(until([&] {
      const auto m = midi_of(unit->got());
      return count(m, kMeterMode) > 0 &&
             count(m, controller::mcu::lcd(xt::DEVICE, 0, true, name)) > 0 &&
             count(m, motor(0, pos)) > 0;
    })) << name;
  }

  // Touch and 0 dB on the first unit's fader 1 once it is past its coming up (its third
  // greeting is 1 s after): the other client sees Kick at 0 dB.
  ASSERT_TRUE(until([&] { return count(midi_of(a.got()), kMeterMode) >= 3; }));
  a.inject({0x90, 0x68, 0x7F});
  a.inject(motor(0, 12287));
  EXPECT_TRUE(until([&] { return strip(kick).name == "Kick" && strip(kick).fader_db == 0.0f; }))
      << strip(kick).fader_db;
  a.inject({0x90, 0x68, 0x00});
  // The other client moves Bass: the second unit's motor follows.
  ASSERT_TRUE(
      g_second->send_with(proto::cmd::SetLevels{bass, -6.0f, std::nullopt, std::nullopt}, true));
  EXPECT_TRUE(until([&] {
    return count(midi_of(b.got()), motor(0, controller::xtouch_ext::pos_of(-6.0f))) > 0;
  }));
  // MUTE mutes in the engine and lights; SELECT selects in the window.
  a.inject({0x90, 0x10, 0x7F});
  a.inject({0x90, 0x10, 0x00});
  EXPECT_TRUE(until([&] { return strip(kick).mute; }));
  EXPECT_TRUE(until([&] { return count(midi_of(a.got()), Bytes{0x90, 0x10, 0x7F}) > 0; }));
  b.inject({0x90, 0x18, 0x7F});
  b.inject({0x90, 0x18, 0x00});
  EXPECT_TRUE(until([&] { return values_->settings.peek().selected_strip == bass; }));
  EXPECT_EQ(values_->settings.peek().selected_slot,
            (std::pair<std::uint16_t, std::uint64_t>{0, 8}));

  // A unit that goes silent is told so; back, it is greeted again.
  b.silent = true;
  EXPECT_TRUE(until([&] {
    return rows().size() == 2 && rows()[1].second == "Fake X-Touch stopped answering";
  })) << ::testing::PrintToString(rows());
  const auto greeted = count(midi_of(b.got()), kMeterMode);
  b.silent = false;
  EXPECT_TRUE(until([&] { return count(midi_of(b.got()), kMeterMode) > greeted; }));
  EXPECT_TRUE(until([&] { return rows() == on; })) << ::testing::PrintToString(rows());

  // Disabled, the first unit hears its goodbye; the second one goes on.
  const auto before = byes(a.got()), others = byes(b.got());
  units[0].enabled = false;
  values_->settings.set_controllers(units);
  EXPECT_TRUE(until([&] { return byes(a.got()) > before; }));
  EXPECT_EQ(byes(b.got()), others);
}

}  // namespace
}  // namespace ui::main_window
