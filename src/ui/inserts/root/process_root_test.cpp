// What of the plug-in process controls only the whole root does: the own-process question
// closes by its Escape, among the picks that edit the strip.
#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/section/edit_root_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
namespace cmd = proto::cmd;

// Device block 128 with project and plugin block both at 256: the pick offers 256, 512 and 1024,
// and the strip's own 256 isn't listed twice. Strip 2 is a send with the same inserts as strip 1,
// so slot 0 can be shown on both.
struct ProcessControls : section::testing::EditRootDesk {
  void SetUp() override {
    EditRootDesk::SetUp();
    auto s = proto::check_testing::fresh();
    s.block_size = 256;
    proto::check_testing::open_clock(s, 48000, 128);
    auto kick = rt::channel(1, "Kick");
    kick.inserts = {proto::InsertKind{proto::insert::TestDelay{10}}};
    kick.plugin_block = 256;
    auto send = rt::send_strip(2, 1);
    send.inserts = kick.inserts;
    s.strips = {kick, send};
    s.next_id = 3;
    open(std::move(s));
  }
  void show(std::uint32_t id, std::uint8_t slot) {
    values->settings.edit(StripId{id}, sec::Insert{slot});
    settle();
    wait(300ms);
  }
  // None unless exactly one command was sent and it is a SetStrip, so the ASSERT on the result
  // also catches an extra command.
  std::optional<proto::Strip> set_strip(const std::vector<proto::Command>& c) {
    if (c.size() != 1 || !std::holds_alternative<cmd::SetStrip>(c[0])) return std::nullopt;
    return std::get<cmd::SetStrip>(c[0]).strip;
  }
};

TEST_F(ProcessControls, PicksEditTheStrip) {
  show(1, 0);
  EXPECT_EQ(options("Plugin Block"),
            (std::vector<std::string>{"Project (256)", "256", "512", "1024"}));
  choose("Plugin Block", "Project (256)");
  // The edit must also come back to the page: the strip loses its own block and the pick then
  // shows the project entry.
  auto sent_strip = set_strip(echo());
  ASSERT_TRUE(sent_strip);
  EXPECT_EQ(sent_strip->plugin_block, std::nullopt);
  EXPECT_EQ(shown("Plugin Block"), "Project (256)");

  // Own must wait for the answer: Escape closes the question and sends nothing, Yes sends the
  // edit. Going back to Shared asks nothing.
  choose("Process", "Own");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Give Kick its own plugin process?");
  EXPECT_EQ(shown_alert()->yes, "Own process");
  key("Escape");
  EXPECT_FALSE(shown_alert());
  EXPECT_TRUE(sent().empty());
  choose("Process", "Own");
  answer(alert::AlertResult::Yes);
  sent_strip = set_strip(echo());
  ASSERT_TRUE(sent_strip);
  EXPECT_TRUE(sent_strip->own_process);
  choose("Process", "Shared");
  EXPECT_FALSE(shown_alert());
  sent_strip = set_strip(echo());
  ASSERT_TRUE(sent_strip);
  EXPECT_FALSE(sent_strip->own_process);

  // Run Late is drawn for send strips alone, so it is absent on strip 1 and present once on strip
  // 2.
  EXPECT_TRUE(shell.query_all("[style=\"--cv-caption: 'Run Late'\"]").empty());
  show(2, 0);
  EXPECT_EQ(shell.query_all("[style=\"--cv-caption: 'Run Late'\"]").size(), 1u);
}

}  // namespace
}  // namespace ui::edit
