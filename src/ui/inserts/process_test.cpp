// The plug-in process controls: the readouts' arithmetic, the picks, the status row and the
// raise button on the Edit screen alone on the fake page against real deltas.
#include "src/ui/inserts/process.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
namespace cmd = proto::cmd;

// Each case builds a one-strip state with console block 256 and, if a device is open, a 48000 Hz
// clock, then compares the three texts. With no plugin block or host figure given, device 64
// yields k = 256 / 64 = 4 and 7 * 64 = 448 samples, 9.3 ms, which is why that delay recurs in the
// table.
TEST(ProcessReadouts, Table) {
  struct Case {
    const char* what;
    std::uint32_t device;  // 0: none open
    std::optional<std::uint32_t> block;
    bool inserts;
    std::optional<std::uint32_t> host;
    std::optional<proto::Measured> measured;
    std::string delay, worst;
    std::optional<std::string> fit;
  };
  // Settled with no suggestion: the worst call is 2500 microseconds in slot 0, and readouts must
  // say that no plugin block holds it.
  const proto::Measured settled{2500, 0, true, std::nullopt};
  const auto suggest = [](std::uint32_t q, std::optional<std::uint8_t> plugin = std::nullopt) {
    return proto::Measured{2500, plugin, true, q};
  };
  // A suggestion of 256 equals the block in effect and yields no advice. 512 gives 960 samples
  // against 448, so 10.7 ms more; 64 gives 64 against 448, so 384 samples or 8.0 ms less. Plugin
  // block 4096 is capped at 16 device blocks, 31 * 64 = 1984 samples, and the one near 2^32 must
  // land on the same figure.
  const Case cases[] = {
      {"no device", 0, {}, true, {}, settled, "\u2014", "\u2014", {}},
      {"no inserts", 64, {}, false, {}, {}, "0 samples \u00b7 0.0 ms", "\u2014", {}},
      {"console block", 64, {}, true, {}, {}, "448 samples \u00b7 9.3 ms", "\u2014", {}},
      {"one block", 64, 64, true, {}, {}, "64 samples \u00b7 1.3 ms", "\u2014", {}},
      {"capped", 64, 4096, true, {}, {}, "1984 samples \u00b7 41.3 ms", "\u2014", {}},
      {"near 2^32", 64, 4294967295u, true, {}, {}, "1984 samples \u00b7 41.3 ms", "\u2014", {}},
      {"host figure", 64, {}, true, 500, {}, "500 samples \u00b7 10.4 ms", "\u2014", {}},
      {"device above 1024", 2048, {}, true, 500, {}, "0 samples \u00b7 0.0 ms", "\u2014", {}},
      {"unsettled",
       64,
       {},
       true,
       {},
       proto::Measured{2500, 0, false, 512},
       "448 samples \u00b7 9.3 ms",
       "2.50 ms \u00b7 delay",
       {}},
      {"fits", 64, {}, true, {}, suggest(256), "448 samples \u00b7 9.3 ms", "2.50 ms", {}},
      {"nothing holds it",
       64,
       {},
       true,
       {},
       settled,
       "448 samples \u00b7 9.3 ms",
       "2.50 ms \u00b7 delay",
       "Worst call 2.50 ms (delay): even the largest plugin block doesn't hold it. Remove it or "
       "raise the engine block"},
      {"larger needed",
       64,
       {},
       true,
       {},
       suggest(512),
       "448 samples \u00b7 9.3 ms",
       "2.50 ms",
       "Worst call 2.50 ms over 30 s \u00b7 plugin block 512 needed (10.67 ms per call, +10.7 ms "
       "on "
       "this strip)"},
      {"engine block enough",
       64,
       {},
       true,
       {},
       suggest(64, 1),
       "448 samples \u00b7 9.3 ms",
       "2.50 ms",
       "Worst call 2.50 ms over 30 s \u00b7 the engine block is enough (1.33 ms per call, "
       "\u22128.0 ms "
       "on this strip)"},
      {"slot past the list",
       64,
       {},
       true,
       {},
       suggest(64, 9),
       "448 samples \u00b7 9.3 ms",
       "2.50 ms",
       "Worst call 2.50 ms over 30 s \u00b7 the engine block is enough (1.33 ms per call, "
       "\u22128.0 ms "
       "on this strip)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = proto::check_testing::fresh();
    s.block_size = 256;
    // Device 0 skips the clock, so no device is open; delay and worst call must then be dashes
    // even though a measurement exists.
    if (c.device) proto::check_testing::open_clock(s, 48000, c.device);
    auto strip = rt::channel(1);
    strip.plugin_block = c.block;
    // Slot 0 is filled and slot 1 empty, so a measured index of 1 hits an empty slot and 9 runs
    // past the list; both must drop the label.
    if (c.inserts) strip.inserts = {proto::InsertKind{proto::insert::TestDelay{10}}, std::nullopt};
    s.strips = {strip};
    if (c.host) s.chains = {{StripId{1}, proto::ChainInfo{0, {10}, *c.host}}};
    if (c.measured) s.measured = {{StripId{1}, *c.measured}};
    const auto label = c.inserts ? strip.inserts[0]->label() : std::string();
    const auto& want_worst = c.worst;
    const auto& want_fit = c.fit;
    // The test delay's label stands in the texts as "delay".
    const auto swap = [&](std::string t) {
      // Replaces the five letters and keeps the bracket, as the advice needs; the next line serves
      // the worst call, where the word ends the text.
      if (auto at = t.find("delay)"); at != std::string::npos) t.replace(at, 5, label);
      if (t.size() >= 5 && t.substr(t.size() - 5) == "delay") t.replace(t.size() - 5, 5, label);
      return t;
    };
    const auto r = readouts(s, StripId{1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->strip_delay, c.delay);
    EXPECT_EQ(r->worst_call, swap(want_worst));
    EXPECT_EQ(r->fit, want_fit ? std::optional(swap(*want_fit)) : std::nullopt);
  }
  // The fresh state has no strip 1, so the result is none instead of dashes.
  EXPECT_EQ(readouts(proto::check_testing::fresh(), StripId{1}), std::nullopt);
}

TEST(ProcessBoxes, BlockOptionsAndReading) {
  using Opts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(block_options(0, 32, {}), (Opts{{"", "Project (32)"},
                                            {"32", "32"},
                                            {"64", "64"},
                                            {"128", "128"},
                                            {"256", "256"},
                                            {"512", "512"},
                                            {"1024", "1024"}}));
  EXPECT_EQ(block_options(128, 256, {}),
            (Opts{{"", "Project (256)"}, {"256", "256"}, {"512", "512"}, {"1024", "1024"}}));
  // No listed size is a multiple of 96 and none is larger than 1024, so both devices leave only
  // the project entry.
  EXPECT_EQ(block_options(96, 256, {}), (Opts{{"", "Project (256)"}}));
  EXPECT_EQ(block_options(1024, 256, {}), (Opts{{"", "Project (256)"}}));
  // 48 is no listed size, so it is added at the end; 64 is already offered under device 32, so the
  // count stays at the project entry plus five sizes.
  EXPECT_EQ(block_options(32, 256, 48).back(), (std::pair<std::string, std::string>{"48", "48"}));
  EXPECT_EQ(block_options(32, 256, 64).size(), 6u);
  struct Read {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // 4294967295 is the last value that fits and 4294967296 the first refused. One leading plus is
  // dropped, but a second one, a minus or a blank on either side refuses the whole text.
  for (const auto& r :
       {Read{"256", 256}, Read{"+256", 256}, Read{"007", 7}, Read{"4294967295", 4294967295u},
        Read{"4294967296", {}}, Read{"", {}}, Read{"+", {}}, Read{"-1", {}}, Read{" 1", {}},
        Read{"1 ", {}}, Read{"++1", {}}})
    EXPECT_EQ(read_block(r.text), r.want) << r.text;
}

// Mounts status_row by itself, with strip 1 over the main budget and strip 2 without inserts, so
// the row can be drawn with and without a raise button.
struct StatusRow : section::testing::EditDesk {
  // The main budget 5 ms; strip 1's test delay of 300 samples needs more.
  void SetUp() override {
    EditDesk::SetUp();
    auto s = proto::check_testing::fresh();
    proto::check_testing::open_clock(s, 48000, 64);
    // 300 samples at 48000 Hz are 6.25 ms, already above 5.
    s.budget = proto::BudgetMs{5.0f};
    auto kick = rt::channel(1, "Kick");
    kick.inserts = {proto::InsertKind{proto::insert::TestDelay{300}}};
    s.strips = {kick, rt::channel(2, "Snare")};
    s.next_id = 3;
    open(std::move(s));
  }
  void row(std::uint32_t id, bool warn, bool reenable, bool restart) {
    mount_side(vdom::component(status_row, status_rowProps{StripId{id}, "Kick", "Late", warn,
                                                           reenable, restart}),
               [this](vdom::Root& r) { provide_values(r.scope()); });
  }
  // The caption, then the row's status text and buttons, in order.
  std::vector<std::string> parts() {
    // Entries read class|text. Only direct children that are spans or buttons count, so a
    // placeholder adds nothing and the size tells how many buttons are drawn.
    std::vector<std::string> out;
    const auto caption = side.query_all(".label");
    if (caption.empty()) return out;
    out.push_back(side.attribute(caption.front(), "class").value_or("") + "|" +
                  side.text(caption.front()));
    const auto row = side.query(".path-row");
    if (!row) return out;
    for (auto n : side.children(*row))
      if (side.tag(n) == "span" || side.tag(n) == "button")
        out.push_back(side.attribute(n, "class").value_or("") + "|" + side.text(n));
    return out;
  }
  // Matches the whole button text and settles before returning, so the checks that follow see the
  // effects. A missing button fails the test but lets it run on.
  void click(const std::string& label) {
    for (auto n : side.query_all("button"))
      if (side.text(n) == label) {
        side.dispatch(n, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no button " << label;
  }
};

TEST_F(StatusRow, OrderRaiseAndRestart) {
  // The figure comes from the same function raise_for uses, so the expected label follows the
  // budget rules instead of a fixed number.
  const auto need = proto::budget_needed_for(state, StripId{1});
  ASSERT_TRUE(need);
  const std::string raise = "Raise Main to " + shared_ui::shortest(need->second) + " ms";
  row(1, false, true, true);
  const auto p = parts();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], "label|Status");
  EXPECT_EQ(p[1], "label placeholder fill|Late");
  EXPECT_NE(p[2].find(raise), std::string::npos) << p[2];
  EXPECT_NE(p[3].find("|Re-enable"), std::string::npos);
  EXPECT_NE(p[4].find("|Restart"), std::string::npos);

  click("Restart");
  // The click alone must send nothing; the command goes out with the Yes.
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Restart Kick's inserts?");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cmd::RestartInserts{StripId{1}}});

  // A second click before the delta sends the same raise again; the delta removes the button.
  click(raise);
  click(raise);
  const proto::Command set_budget = cmd::SetBudget{proto::BudgetMs{need->second}};
  EXPECT_EQ(sent(), (std::vector<proto::Command>{set_budget, set_budget}));
  // sent() has already handed over the commands, so one raise is put back for echo() to answer.
  // With the budget raised the strip fits, and the parts drop from five to four.
  engine_conn->sent = {set_budget};
  echo();
  EXPECT_EQ(parts().size(), 4u);
}

TEST_F(StatusRow, QuietRowAndNoRaiseWithinBudget) {
  // Strip 2 has no inserts and stays within the budget, so only caption and status text remain.
  row(2, true, false, false);
  EXPECT_EQ(parts(), (std::vector<std::string>{"label|Status", "label warn fill|Late"}));
}

TEST(RaiseButton, LabelOfTheGroup) {
  auto s = proto::check_testing::fresh();
  proto::check_testing::open_clock(s, 48000, 64);
  auto kick = rt::channel(1, "Kick");
  kick.inserts = {proto::InsertKind{proto::insert::TestDelay{300}}};
  s.strips = {kick};
  s.connections = {proto::check_testing::to_port(1, 1, rt::port("out", 0))};
  // The strip is connected to out 0, which belongs to the second group with its 5 ms. That group
  // has no name, so its label must come from its number, counted from 1.
  s.groups = {proto::DelayGroup{"Stage", proto::BudgetMs{20.0f}, {{"x", 0}}},
              proto::DelayGroup{"", proto::BudgetMs{5.0f}, {{"out", 0}}}};
  const auto r = raise_for(s, StripId{1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "Group 2");
  EXPECT_EQ(r->group, 2u);
  // The state holds a copy of the strip, so the emptied one has to be put back in; without the
  // delay the budget is met.
  kick.inserts.clear();
  s.strips = {kick};
  EXPECT_EQ(raise_for(s, StripId{1}), std::nullopt);
  s.device_state = proto::device_state::Closed{};
  EXPECT_EQ(raise_for(s, StripId{1}), std::nullopt);
}

}  // namespace
}  // namespace ui::edit
