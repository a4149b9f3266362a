// The scrim, port boxes and rows on the fake page on the manual UI clock, the mirror fed by
// the model's deltas.
#include "src/ui/widgets/port_box.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
namespace rt = proto::routing_testing;
using input_page::testing::ScreenPage;
using proto::StripId;

// The apps are mounted through plain function pointers and can't capture a test's locals, so the
// tests share these globals with them. Page's destructor resets all three.
inline rx::Global<int> CLOSED{[] { return 0; }};
inline rx::Global<std::vector<PortRow>> ROWS{[] { return std::vector<PortRow>{}; }};
inline rx::Global<int> TAPS{[] { return 0; }};

// A scrim around a box with a button in it, giving the tests a press target on the scrim, one on
// the card and one deeper inside.
VNode scrim_app() {
  return component(popup_scrim,
                   popup_scrimProps{.content = children_of({el("div").cls("inside").child(
                                        el("button").cls("knob").child(text("x")))}),
                                    .on_close = [] { CLOSED.set(CLOSED.peek() + 1); }});
}

// Draws one box for each row in ROWS, keyed by row_key, so rows shown together need distinct keys.
// The label "locked" is this test's own sign for a disabled box.
VNode boxes_app() {
  auto list = el("div").cls("list");
  for (const auto& row : ROWS.get())
    list.child(component(port_box, port_boxProps{.row = row,
                                                 .on_tap = [] { TAPS.set(TAPS.peek() + 1); },
                                                 .disabled = row.label == "locked"})
                   .with_key(row_key(row)));
  return list;
}

struct Page : ScreenPage {
  explicit Page(VNode (*app)(), std::optional<proto::MixerState> s = proto::MixerState{})
      : ScreenPage(std::move(s)) {
    // The app draws as soon as it is mounted, so a test fills ROWS before it makes a Page.
    mount(component(app));
  }
  // Unmounts and settles before the globals are reset, so no mounted app is left to react to their
  // change. The reset also keeps counts and rows from leaking into the next Page.
  ~Page() {
    root.reset();
    settle();
    CLOSED.reset();
    ROWS.reset();
    TAPS.reset();
  }
  // Sends the two halves of a press separately, so that it can begin on one element and end on
  // another. Both events carry the pointer type.
  void press(std::string_view down_on, std::string_view click_on, std::string pointer) {
    wire::EventData d;
    d.pointer_type = std::move(pointer);
    shell.dispatch(at(down_on), "pointerdown", d);
    shell.dispatch(at(click_on), "click", d);
    settle();
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
};

TEST(PopupScrim, OnlyAMousePressAndReleaseOnItCloses) {
  Page page(scrim_app);
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  page.loop.advance(std::chrono::milliseconds(300));
  page.settle();
  page.press(".knob", ".cv-strip-modal", "mouse");  // begun inside, released on the scrim
  page.press(".cv-strip-modal", ".cv-strip-modal", "touch");
  page.press(".cv-strip-modal", ".cv-strip-modal", "pen");
  page.press(".inside", ".inside", "mouse");
  // None of the four presses above may count: one began inside, two were not made by a mouse, and
  // one stayed on the card.
  EXPECT_EQ(CLOSED.peek(), 0);
  page.press(".cv-strip-modal", ".cv-strip-modal", "mouse");
  EXPECT_EQ(CLOSED.peek(), 1);
  page.shell.dispatch(page.at(".cv-strip-modal"), "click");  // no press of its own
  page.settle();
  // Still 1: the mouse press before has been used by its own click and doesn't carry over to a
  // second one.
  EXPECT_EQ(CLOSED.peek(), 1);
}

// The port is fixed to channel 0 of "dev"; tests that need another channel change the row
// afterwards. feed is left unset.
PortRow port(std::vector<std::string> strips, bool picked, bool present,
             std::optional<std::uint8_t> color = {}, std::string label = "In 1") {
  return PortRow{.port = rt::port("dev", 0),
                 .label = std::move(label),
                 .strips = std::move(strips),
                 .color = color,
                 .picked = picked,
                 .present = present};
}

TEST(PortBox, ClassesTextsAndTaps) {
  // A port that feeds a whole layer: its box names the first two and counts the rest, every
  // name in its hint, so that its row of the grid stays as high as a box of two names makes it.
  std::vector<std::string> layer{"Ch 1"};
  // Ch 1 and Ch 17 to Ch 79 make 64 names, so a box that shows two must count 62 more.
  for (int n = 17; n <= 79; ++n) layer.push_back("Ch " + std::to_string(n));
  std::string all = "Ch 1";
  for (int n = 17; n <= 79; ++n) all += ", Ch " + std::to_string(n);
  struct Case {
    PortRow row;
    const char* cls;
    const char* name;
    const char* sub;
    std::string hint = "<none>";
  } cases[] = {
      {port({}, false, true), "cv-device-box", "Not patched", "In 1"},
      {port({"Kick", "Snare"}, true, true), "cv-device-box selected", "Kick, Snare", "In 1"},
      {port({"Kick"}, false, false), "cv-device-box off", "Kick", "In 1: device not open"},
      {port({"Kick"}, true, false, 3), "cv-device-box selected off has-color group-color-3", "Kick",
       "In 1: device not open"},
      {port({"Kick In", "Kick Out", "Kick Sub"}, false, true), "cv-device-box",
       "Kick In, Kick Out, Kick Sub", "In 1"},
      {port({"A", "B", "C", "D"}, false, true), "cv-device-box", "A, B and\u00a02\u00a0more",
       "In 1", "A, B, C, D"},
      {port(layer, true, true), "cv-device-box selected", "Ch 1, Ch 17 and\u00a062\u00a0more",
       "In 1", all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box_class(c.row), c.cls);
    // Set again in each turn, because the Page of the turn before cleared it on its way out.
    ROWS.set({c.row});
    Page page(boxes_app);
    EXPECT_EQ(page.texts(".cv-device-name"), (std::vector<std::string>{c.name}));
    EXPECT_EQ(page.texts(".cv-device-sub"), (std::vector<std::string>{c.sub}));
    EXPECT_EQ(ui::shell::testing::attr(page.shell, ".cv-device-box", "title"), c.hint) << c.name;
  }

  ROWS.set({port({"A"}, false, true), [] {
              auto r = port({"B"}, false, true, {}, "locked");
              // Moved to channel 1 so that the two boxes stand for different ports.
              r.port.channel = 1;
              return r;
            }()});
  Page page(boxes_app);
  const auto boxes = page.shell.query_all(".cv-device-box");
  ASSERT_EQ(boxes.size(), 2u);
  // Of the two boxes only the enabled one may be marked as pressable.
  EXPECT_EQ(page.shell.query_all("[data-press=\"true\"]").size(), 1u);
  // The disabled box is clicked first, while the count is still 0, so a tap that got through would
  // show.
  page.shell.dispatch(boxes[1], "click");
  page.settle();
  EXPECT_EQ(TAPS.peek(), 0) << "a disabled box";
  page.shell.dispatch(boxes[0], "click");
  page.settle();
  EXPECT_EQ(TAPS.peek(), 1);
}

TEST(PortRows, StripRowsTracksAndOutputs) {
  proto::MixerState s;
  auto kick = rt::channel(5, "Kick");
  kick.color = 4;
  // 65541 is 65536 + 5, so cut to 16 bits it becomes 5, the id of the other strip.
  s.strips = {kick, rt::channel(65541, "Far")};
  // Two routes play to channel 2, the one from 65541 listed first, and channel 0 is used only as
  // an input. The checks on strip_on_output rest on both facts.
  s.connections = {rt::from_port(1, rt::port("dev", 0), 5),
                   rt::to_port(2, 65541, rt::port("dev", 2)),
                   rt::to_port(3, 5, rt::port("dev", 2))};

  const auto near = strip_row(s, StripId{5}, proto::Width::Stereo, true, {"Kick"});
  const auto far = strip_row(s, StripId{65541}, proto::Width::Mono, false, {"Far"});
  // A strip's row has no real port: the device reads "strip" and the channel holds the id.
  EXPECT_EQ(near.port, (proto::HwPort{"strip", 5, proto::Width::Stereo}));
  EXPECT_EQ(near.label, "No output");
  EXPECT_EQ(near.color, std::uint8_t{4});
  EXPECT_EQ(near.feed, StripId{5});
  EXPECT_EQ(far.color, std::nullopt);
  // An id that no strip has still gives a row, without a colour.
  EXPECT_EQ(strip_row(s, StripId{77}, proto::Width::Mono, false, {}).color, std::nullopt);

  // The channel holds 5 for both; the full ids keep them apart.
  auto far_as_near = far;
  // Copies over the fields in which the two rows differ, so that what is left to tell them apart
  // is the full id.
  far_as_near.port = near.port;
  far_as_near.strips = near.strips;
  far_as_near.picked = near.picked;
  far_as_near.color = near.color;
  far_as_near.feed = near.feed;
  EXPECT_NE(far_as_near, near);
  EXPECT_NE(row_key(far_as_near), row_key(near));
  ROWS.set({near, far_as_near});
  {
    Page page(boxes_app, s);
    // Both boxes must appear although they look the same, which needs their keys to differ.
    EXPECT_EQ(page.texts(".cv-device-name"), (std::vector<std::string>{"Kick", "Kick"}));
  }

  PortRow out = port({}, false, true);
  out.port = rt::port("dev", 2);
  // With two strips on the output, the one whose route comes first in the list is returned.
  EXPECT_EQ(strip_on_output(s, out), StripId{65541});
  out.port = rt::port("dev", 0);
  EXPECT_EQ(strip_on_output(s, out), std::nullopt) << "an input's route is no output user";

  // Two inputs with strips between them, so that track_rows has to filter and still keep the list
  // order.
  std::vector<proto::TrackInfo> tracks(4);
  tracks[0].kind = proto::track_kind::Input{};
  tracks[0].label = "In 1";
  tracks[0].strips = {"Kick"};
  tracks[1].kind = proto::track_kind::Strip{StripId{5}};
  tracks[1].label = "Kick L";
  tracks[2].kind = proto::track_kind::Strip{StripId{6}};
  tracks[3].kind = proto::track_kind::Input{};
  tracks[3].label = "In 2";
  const auto ins = track_rows(tracks, proto::track_kind::Input{});
  ASSERT_EQ(ins.size(), 2u);
  // Compares the whole row, so the fields not named here must have their defaults.
  EXPECT_EQ(ins[0],
            (PortRow{.label = "In 1", .strips = {"Kick"}, .picked = true, .present = true}));
  EXPECT_EQ(ins[1].label, "In 2");
  // For strips the id has to match as well as the kind: the track of strip 6 is left out.
  const auto five = track_rows(tracks, proto::track_kind::Strip{StripId{5}});
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].label, "Kick L");
  EXPECT_TRUE(track_rows(tracks, proto::track_kind::Output{}).empty());
}

TEST(OtherTab, RecordingAndPlayedTake) {
  // No state and an idle default state must look the same to the tab.
  EXPECT_EQ(other_tab_of(nullptr), OtherTab{});
  proto::MixerState s;
  EXPECT_EQ(other_tab_of(&s), OtherTab{});
  s.recorder = proto::recorder::Recording{.take = "t1"};
  // Named differently from the take being recorded, to show that played comes from the playback
  // and not from the recorder.
  s.playback.take = "older";
  EXPECT_EQ(other_tab_of(&s), (OtherTab{.recording = true, .played = "older"}));
}

}  // namespace
}  // namespace ui::recorder
