// Putting an insert into a slot: the process and shared-slot questions, the edit, cancels.
#include "src/ui/inserts/set_insert.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace rt = proto::routing_testing;

// Drives set_insert as the screen would and reads back what was sent.
struct SetInsert : InsertsScreenDesk {
  void set(std::uint32_t id, std::size_t slot, std::optional<proto::InsertKind> kind) {
    set_insert(engine(), values->alerts, StripId{id}, slot, std::move(kind));
    settle();
  }
  // None unless exactly one strip was sent. An edit that leaves no inserts still gives a value, an
  // empty list, so a check for a value means that an edit went out, not that a slot is filled.
  std::optional<proto::Inserts> sent_inserts() {
    const auto s = set_strips();
    if (s.size() != 1) return std::nullopt;
    return s[0].inserts;
  }
};

// Each case starts from its own list of inserts and makes one change. The question needs three
// things: Intel plug-ins that are on and can run, another occupied slot, and a change of process
// for the strip.
TEST_F(SetInsert, TheProcessQuestion) {
  const proto::InsertKind delay{proto::insert::TestDelay{5}};
  struct Case {
    const char* what;
    bool intel_on;
    bool why;
    proto::Inserts before;
    std::size_t slot;
    std::optional<proto::InsertKind> kind;
    const char* title;  // nullptr: no question
  };
  // The test delay counts as an occupied slot, although it is no plug-in. In the Intel by Intel
  // case the path is the same and only the name differs, so both sides compare as Intel and
  // nothing is asked.
  const Case cases[] = {
      {"nothing else occupied", true, false, {}, 0, old_kind(), nullptr},
      {"to Intel beside a native plug-in",
       true,
       false,
       {fab_kind()},
       1,
       old_kind(),
       "Run this strip under qemu-aarch64?"},
      {"to Intel beside the test delay",
       true,
       false,
       {delay},
       3,
       old_kind(),
       "Run this strip under qemu-aarch64?"},
      {"Intel elsewhere already", true, false, {old_kind(), fab_kind()}, 1, old_kind(), nullptr},
      {"Intel by Intel",
       true,
       false,
       {fab_kind(), old_kind()},
       1,
       vst(kOld, "Old Chorus"),
       nullptr},
      {"Intel by native",
       true,
       false,
       {fab_kind(), old_kind()},
       1,
       echo_kind(),
       "Run this strip natively again?"},
      {"Intel emptied",
       true,
       false,
       {fab_kind(), old_kind()},
       1,
       std::nullopt,
       "Run this strip natively again?"},
      {"Intel plug-ins off", false, false, {fab_kind()}, 1, old_kind(), nullptr},
      {"Intel host cannot run", true, true, {fab_kind()}, 1, old_kind(), nullptr},
  };
  // A case with a question is run twice, first cancelled and then accepted, from the same starting
  // list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = insert_state();
    s.intel_plugins = c.intel_on;
    if (c.why) s.intel_host_why = "no translator";
    s.strips[0].inserts = c.before;
    snapshot(s);
    set(1, c.slot, c.kind);
    if (!c.title) {
      // Without a question the edit must go out at once.
      EXPECT_FALSE(shown_alert());
      EXPECT_TRUE(sent_inserts());
      continue;
    }
    ASSERT_TRUE(shown_alert());
    // The direction is read from the expected title, so the table needs no column for it.
    const bool to_intel = std::string(c.title).find("qemu-aarch64") != std::string::npos;
    EXPECT_EQ(alert_texts(),
              (std::vector<std::string>{
                  c.title,
                  std::string("Its plugins restart ") +
                      (to_intel ? "under qemu-aarch64, in an aarch64 plugin process" : "natively") +
                      ": the strip is silent until they run again (about 2 s).",
                  "Restart"}));
    EXPECT_TRUE(shown_alert()->cancel);
    // Nothing may be sent while the question is open, nor after the cancel below.
    EXPECT_TRUE(sent().empty());
    answer(alert::AlertResult::Cancel);
    EXPECT_TRUE(sent().empty());
    set(1, c.slot, c.kind);
    answer(alert::AlertResult::Yes);
    const auto got = sent_inserts();
    ASSERT_TRUE(got);
    // A slot past the returned list counts as empty. Emptying slot 1 of two entries trims the list
    // to one, so the index is out of range and must not be read; false then matches the missing
    // kind.
    EXPECT_EQ(c.slot < got->size() ? (*got)[c.slot].has_value() : false, c.kind.has_value());
  }
}

TEST_F(SetInsert, TheSharedSlotQuestion) {
  // Drums (3) shares slots 1 and 6… but only 1 to 5 can be shared; Kick, Snare and Tom (4) are
  // members.
  proto::Group g;
  // One flag for each slot that can be shared; only the first is set. Index 5, used further down,
  // has no flag.
  g.slots = {true, false, false, false, false};
  auto s = insert_state();
  auto drums = rt::control(3, g, "Drums");
  auto tom = rt::channel(4, "Tom");
  s.strips.push_back(drums);
  s.strips.push_back(tom);
  // Strips with a group record of their own are control strips and are left out; the others join
  // Drums.
  for (auto& x : s.strips)
    if (!x.group) x.groups = {StripId{3}};
  s.strips[1].inserts = {echo_kind()};  // Snare already holds Tape Echo in slot 1
  s.next_id = 5;
  snapshot(s);

  set(1, 0, echo_kind());
  // Snare is a member too but already holds this plug-in, so the title names Tom alone.
  EXPECT_EQ(alert_texts(),
            (std::vector<std::string>{"Load Tape Echo in slot 1 of Tom too?",
                                      "Slot 1 is shared through Drums: its members hold the same "
                                      "plugin, with this strip's settings.",
                                      "Change all"}));
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  set(1, 0, echo_kind());
  answer(alert::AlertResult::Yes);
  // Only this strip's command goes.
  const auto strips = set_strips();
  // Tom's slot stays empty in this desk, which the next question relies on.
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].id, StripId{1});

  // Tom's slot is empty already: only Kick would change.
  set(2, 0, std::nullopt);
  // The title names Kick because the edit accepted above filled its slot.
  EXPECT_EQ(alert_texts(),
            (std::vector<std::string>{
                "Empty slot 1 of Kick too?",
                "Slot 1 is shared through Drums: its members' slot is emptied with this one.",
                "Change all"}));
  answer(alert::AlertResult::Cancel);

  // The sixth slot is never shared; a test delay replaced by one never asks.
  set(1, 5, echo_kind());
  EXPECT_FALSE(shown_alert());
  EXPECT_TRUE(sent_inserts());
  // Snare and Tom both get a test delay of 3, so changing Snare's to 9 would differ from Tom's.
  // The question is still dropped, because the slot holds a delay before and after.
  auto t = state;
  for (auto& x : t.strips)
    if (x.id == StripId{4}) x.inserts = {proto::InsertKind{proto::insert::TestDelay{3}}};
  for (auto& x : t.strips)
    if (x.id == StripId{2}) x.inserts = {proto::InsertKind{proto::insert::TestDelay{3}}};
  snapshot(t);
  set(2, 0, proto::InsertKind{proto::insert::TestDelay{9}});
  EXPECT_FALSE(shown_alert());
}

// The steps build on one another: slot 3 is filled, then slot 1, then both are emptied in that
// order, and each expected size depends on the edits before it.
TEST_F(SetInsert, TheEditGrowsTrimsAndSendsNothingUnchanged) {
  set(1, 3, echo_kind());
  auto got = sent_inserts();
  ASSERT_TRUE(got);
  // Slot index 3 needs four entries, and the three before it are empty.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_FALSE((*got)[0] || (*got)[1] || (*got)[2]);
  EXPECT_EQ((*got)[3]->label(), "Tape Echo");
  // The same plug-in again: nothing.
  wait(std::chrono::milliseconds(300));
  set(1, 3, mirror(1).inserts[3]);
  // Writing back the entry the slot already holds sends no command.
  EXPECT_TRUE(sent().empty());
  set(1, 1, fab_kind());
  ASSERT_TRUE(sent_inserts());
  // Emptying the last slot trims the trailing empties back to the last occupied slot.
  set(1, 3, std::nullopt);
  got = sent_inserts();
  ASSERT_TRUE(got);
  // The list was empty, fab, empty, echo. Dropping the last entry also drops the empty one before
  // it, and leaves two.
  EXPECT_EQ(got->size(), 2u);
  set(1, 1, std::nullopt);
  got = sent_inserts();
  ASSERT_TRUE(got);
  // Slot 0 was empty all along, so emptying slot 1 trims the whole list away.
  EXPECT_TRUE(got->empty());
  // A strip gone: nothing.
  set(42, 0, echo_kind());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace ui::edit
