// The insert editor page on the Edit screen alone: the slot's view, the test delay's form, and
// that a new scan leaves a filled slot alone.
#include "src/ui/inserts/editor.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/editor_desk_testing.hpp"
#include "src/ui/inserts/inserts_screen_desk_testing.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace h = proto::health;
using E = proto::EditorState;

// Note and readiness are separate answers. With a device open and no mute, a load that succeeded
// makes the slot ready even while its health is Starting and the note still says Loading. A failed
// load, a mute, no device or a block over 1024 clears both.
TEST(SlotView, NoteAndReady) {
  struct Case {
    const char* what;
    // Empty means the snapshot holds no load record for the slot, which differs from a record
    // holding Err.
    std::optional<proto::LoadResult> load;
    std::optional<proto::Health> health;
    std::uint32_t block;  // 0: no device open
    std::string note;
    bool ready;
  };
  const proto::LoadResult err = proto::load_result::Err{"bad bundle"};
  const Case cases[] = {
      {"no load yet", {}, {}, 64, "Loading\u2026", false},
      {"no load, muted", {}, h::Bypassed{proto::fault::Crashed{}}, 64, "", false},
      {"loaded, starting", ok(E::Embedded), h::Starting{}, 64, "Loading\u2026", true},
      {"opening", ok(E::None), h::Running{}, 64, "Opening its editor\u2026", true},
      {"embedded", ok(E::Embedded), h::Running{}, 64, "", true},
      {"floating",
       ok(E::Floating),
       {},
       64,
       "Shown in its own window: the lit window button brings it back here",
       true},
      {"held back", ok(E::HeldBack), h::Running{}, 64,
       "Not shown since its process crashed: the window button shows it", true},
      {"no editor", ok(E::NoEditor), h::Running{}, 64, "This plugin has no editor", true},
      {"editor failed", ok(E::Failed), h::Running{}, 64,
       "Its editor didn't open here: the window button tries its own window", true},
      {"loaded, muted", ok(E::Embedded), h::Bypassed{proto::fault::Refused{0}}, 64, "", false},
      {"load failed", err, h::Running{}, 64, "", false},
      {"no device", ok(E::Embedded), h::Running{}, 0, "", false},
      {"device block over 1024", ok(E::Embedded), h::Running{}, 2048, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new state, so a load or health record can't carry over into the next
    // one.
    auto s = insert_state();
    if (c.block)
      proto::check_testing::open_clock(s, 48000, c.block);
    else
      s.device_state = proto::device_state::Closed{};
    s.strips[0].inserts = {echo_kind()};
    if (c.load) s.plugins = {{StripId{1}, 0, *c.load}};
    if (c.health) s.health = {{StripId{1}, *c.health}};
    const auto v = slot_view(s, StripId{1}, 0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->note, c.note);
    EXPECT_EQ(v->ready, c.ready);
  }
  // A strip the state doesn't hold gives no view at all, rather than a view with an empty note.
  EXPECT_EQ(slot_view(insert_state(), StripId{9}, 0), std::nullopt);
}

// The limits have to be applied before the conversion, as casting a NaN or an out-of-range double
// to an unsigned integer is undefined in C++. Fractions are cut, not rounded: 12.7 gives 12. Too
// large a value stops at 2^32 - 1.
TEST(DelaySamples, Whole) {
  EXPECT_EQ(delay_samples(-5), 0u);
  EXPECT_EQ(delay_samples(12.7), 12u);
  EXPECT_EQ(delay_samples(std::nan("")), 0u);
  EXPECT_EQ(delay_samples(1e12), 4294967295u);
}

struct EditorPage : EditorPageOn<InsertsScreenDesk> {};

TEST_F(EditorPage, TheTestDelayForm) {
  // 480 samples at the desk's 48000 Hz are 480 / 48000 s, the 10.00 ms expected below.
  put(1, {proto::InsertKind{proto::insert::TestDelay{480}}});
  show(1, 0);
  EXPECT_EQ(texts(".content-panel .cv-form .horizontal .label.placeholder"),
            std::vector<std::string>{"samples \u00b7 10.00 ms"});
  // No status row without health; the bypass by a device block over 1024 shows as a warning.
  EXPECT_TRUE(shell.query_all(".content-panel .cv-form .path-row").empty());
  auto s = state;
  proto::check_testing::open_clock(s, 48000, 2048);
  snapshot(s);
  EXPECT_EQ(texts(".content-panel .cv-form .path-row .label.warn"),
            std::vector<std::string>{"Bypassed: the device block is over 1024"});
  EXPECT_TRUE(texts(".content-panel .cv-form .path-row button").size() <=
              1u);  // the raise button at most
  // No device open: 48 kHz; a device at 0 Hz has no rate either, never 1 Hz.
  s.device_state = proto::device_state::Closed{};
  snapshot(s);
  EXPECT_EQ(texts(".content-panel .cv-form .horizontal .label.placeholder"),
            std::vector<std::string>{"samples \u00b7 10.00 ms"});
  // With 1 Hz in place of the missing rate, the same 480 samples would read as 480000 ms.
  proto::check_testing::open_clock(s, 0, 64);
  snapshot(s);
  EXPECT_EQ(texts(".content-panel .cv-form .horizontal .label.placeholder"),
            std::vector<std::string>{"samples \u00b7 10.00 ms"});
  // The readouts give the test delay 0 samples of latency.
  EXPECT_EQ(texts(".content-panel .cv-pick-value").front(), "0 samples");
  // The last snapshot() cleared the sent list, so the single strip expected here comes from this
  // click.
  click_button(".content-panel .cv-form .horizontal", "Remove");
  const auto strips = set_strips();
  ASSERT_EQ(strips.size(), 1u);
  // Removing the only insert sends an empty list, not a list with one empty entry.
  EXPECT_TRUE(strips[0].inserts.empty());
  // The page has followed the engine's delta: the slot is now empty, so the picker replaces the
  // form.
  EXPECT_EQ(child(), "picker");
}

TEST_F(EditorPage, ANewScanLeavesAFilledSlotAlone) {
  put(1, {echo_kind()});
  show(1, 0);
  auto s = state;
  s.plugin_list.bundles.push_back(bundle("/p/New.vst3", {{"New One", "EQ"}}));
  // Counted once the page has settled, so an equal count after the snapshot means that the new
  // list caused no change to the page.
  const auto before = shell.ops_applied();
  snapshot(s);
  EXPECT_EQ(shell.ops_applied(), before);
  // An empty slot's picker takes the new list.
  show(1, 1);
  // Three bundles from insert_state(), the new one and the test delay make five rows.
  EXPECT_EQ(texts(".cv-pane-rows .cv-device-name").size(), 5u);
}

}  // namespace
}  // namespace ui::edit
