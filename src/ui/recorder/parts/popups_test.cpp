// The track remap popup and the outputs picker on the fake page, the mirror fed by the
// model's deltas.
#include <gtest/gtest.h>

#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/parts_testing.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
using testing::desk;
using testing::Page;
namespace rt = proto::routing_testing;
using proto::Width;

inline rx::Global<bool> SHOW{[] { return true; }};
inline rx::Global<proto::TakeInfo> TAKE{[] { return proto::TakeInfo{}; }};
VNode remap_app() {
  if (!SHOW.get()) return placeholder();
  return component(remap_popup,
                   remap_popupProps{.take = TAKE.get(), .on_close = [] { SHOW.set(false); }});
}

proto::TrackInfo track(proto::TrackKind kind, proto::HwPort origin, std::string label,
                       std::vector<std::string> strips) {
  proto::TrackInfo t;
  t.kind = kind;
  t.origin = std::move(origin);
  t.label = std::move(label);
  t.strips = std::move(strips);
  return t;
}

struct RemapPage : Page {
  explicit RemapPage(proto::TakeInfo t) : Page((TAKE.set(t), component(remap_app)), with(t)) {}
  ~RemapPage() {
    SHOW.reset();
    TAKE.reset();
  }
  static proto::MixerState with(proto::TakeInfo t) {
    auto s = desk();
    s.takes = {std::move(t)};
    return s;
  }
  void box(std::string_view sel, std::size_t i) {
    shell.dispatch(shell.query_all(sel).at(i), "click");
    settle();
  }
};

proto::TakeInfo two_inputs() {
  proto::TakeInfo t;
  t.name = "t";
  t.tracks = {track(proto::track_kind::Output{}, rt::port("dev", 0), "Out 1", {"Keys"}),
              track(proto::track_kind::Input{}, rt::port("dev", 5), "In 6", {"Kick"}),
              track(proto::track_kind::Input{}, rt::port("dev", 1), "In 2", {})};
  return t;
}

proto::Command remap(proto::TrackMap map) {
  return proto::cmd::RemapTracks{.take = "t", .map = std::move(map)};
}

TEST(RemapPopup, RowsMapsAndPicks) {
  RemapPage page(two_inputs());
  EXPECT_EQ(page.texts(".cv-rec-track .cv-device-name"),
            (std::vector<std::string>{"Kick", "In 2"}));
  EXPECT_EQ(page.text(".cv-device-caption"), "Kick plays into");
  // Its close is a standard button with the cross, as in every recorder popup.
  EXPECT_TRUE(page.shell.query(".cv-strip-path button"));
  EXPECT_FALSE(page.shell.query(".cv-strip-path button.flat"));
  EXPECT_EQ(page.texts(".cv-device-grid .cv-device-name"),
            (std::vector<std::string>{"Kick", "Snare", "Keys", "Amb"}));
  page.press("As recorded");
  EXPECT_EQ(page.sent(), (std::vector{remap({{1, std::nullopt}, {2, std::nullopt}})}));
  page.press("Match strip names");
  EXPECT_EQ(page.sent(), (std::vector{remap({{1, rt::port("dev", 0)}})}));
  // A port picks for the selected track and moves on; the origin maps to none; the last
  // row stays selected.
  page.box(".cv-device-grid .cv-device-box", 2);
  EXPECT_EQ(page.sent(), (std::vector{remap({{1, rt::port("dev", 2)}})}));
  EXPECT_EQ(page.text(".cv-rec-track.selected .cv-device-sub"), "In 2");
  page.box(".cv-device-grid .cv-device-box", 1);
  EXPECT_EQ(page.sent(), (std::vector{remap({{2, std::nullopt}})}));
  EXPECT_EQ(page.text(".cv-rec-track.selected .cv-device-sub"), "In 2");
  EXPECT_EQ(page.text(".cv-device-grid .cv-device-box.selected .cv-device-name"), "Snare")
      << "its origin";
  // Escape's closer runs the owner's close; the popup then clears its slot.
  EXPECT_TRUE(close_remap_popup(page.screen));
  page.settle();
  EXPECT_FALSE(page.shell.query(".cv-rec-remap"));
  EXPECT_FALSE(close_remap_popup(page.screen));
}

TEST(RemapPopup, NoInputs) {
  auto t = two_inputs();
  t.tracks.resize(1);
  RemapPage page(t);
  EXPECT_EQ(page.text(".cv-strip-empty"), "This take has no inputs to play");
  EXPECT_TRUE(page.texts(".cv-rec-track").empty());
}

VNode picker_app() {
  return component(outs_picker, outs_pickerProps{use_shown().get().outs});
}

// A port that feeds a layer's worth of strips, a track recorded through them, and an output that
// a layer's worth feeds, read as the Record tab's box does: the first two names and a count,
// every name in the hint.
TEST(RecorderPopups, APortOfManyStripsNamesTwoAndCountsTheRest) {
  auto s = desk();
  std::string all = "Kick";
  std::vector<std::string> took = {"Kick"};
  for (std::uint32_t n = 5; n <= 9; ++n) {
    const auto name = "Ch " + std::to_string(n);
    s.strips.push_back(rt::channel(n, name));
    s.connections.push_back(rt::from_port(n + 10, rt::port("dev", 0), n));
    s.connections.push_back(rt::to_port(n + 20, n, rt::port("dev", 3)));
    all += ", " + name;
    took.push_back(name);
  }
  s.next_conn = 30;
  s.next_id = 10;
  // The hint of the box whose name reads `name`.
  const auto hint = [&](Page& page, std::string_view name) {
    for (auto id : page.shell.query_all(".cv-device-grid .cv-device-box"))
      if (page.shell.text(page.shell.children(id).at(0)) == name)
        return page.shell.attribute(id, "title").value_or("<none>");
    return std::string("<no box>");
  };
  {
    auto t = two_inputs();
    s.takes = {t};
    TAKE.set(t);
    Page page(component(remap_app), s);
    const auto names = page.texts(".cv-device-grid .cv-device-name");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Kick, Ch 5 and\u00a04\u00a0more");
    EXPECT_EQ(hint(page, names.front()), all);
    EXPECT_EQ(hint(page, "Snare"), "<none>");
    SHOW.reset();
    TAKE.reset();
  }
  {
    auto t = two_inputs();
    t.tracks[1].strips = took;
    t.tracks[2].strips = {"Kick", "Ch 5", "Ch 6"};
    s.takes = {t};
    TAKE.set(t);
    Page page(component(remap_app), s);
    EXPECT_EQ(page.texts(".cv-rec-track .cv-device-name"),
              (std::vector<std::string>{"Kick, Ch 5 and\u00a04\u00a0more", "Kick, Ch 5, Ch 6"}));
    const auto rows = page.shell.query_all(".cv-rec-track");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(page.shell.attribute(rows[0], "title"), all);
    EXPECT_EQ(page.shell.attribute(rows[1], "title"), std::nullopt);
    EXPECT_EQ(page.text(".cv-device-caption"), "Kick, Ch 5 and\u00a04\u00a0more plays into");
    SHOW.reset();
    TAKE.reset();
  }
  {
    ScreenState screen;
    screen.outs_picker.set(true);
    Page page(component(picker_app), s, screen);
    const auto names = page.texts(".cv-device-grid .cv-device-name");
    const std::string counted = "Ch 5, Ch 6 and\u00a03\u00a0more";
    EXPECT_NE(std::find(names.begin(), names.end(), counted), names.end())
        << ::testing::PrintToString(names);
    EXPECT_EQ(hint(page, counted), "Ch 5, Ch 6, Ch 7, Ch 8, Ch 9");
  }
}

TEST(OutsPicker, SectionsFilterAndToggles) {
  auto s = desk();
  s.record.strips = {proto::StripId{4}, proto::StripId{1}, proto::StripId{4}};
  ScreenState screen;
  screen.outs_picker.set(true);
  Page page(component(picker_app), s, screen);
  // The desk's strips sit in one group: one section, no tabs.
  EXPECT_EQ(page.shell.query_all(".cv-patch-caption button").size(), 0u);
  EXPECT_EQ(page.text(".cv-strip-title"), "Strips to record");
  // Rows by the strip they show, in console order: Kick's, Snare's, Keys' output, Amb's.
  EXPECT_EQ(page.texts(".cv-device-grid .cv-device-name"),
            (std::vector<std::string>{"Kick", "Snare", "Keys", "Amb"}));
  EXPECT_EQ(page.shell.query_all(".cv-device-box.selected").size(), 2u);
  // The stereo output: both mono channels in, then both out.
  const auto keys = [&] {
    return page.shell.query_all(".cv-device-grid [data-press=\"true\"]").at(2);
  };
  page.shell.dispatch(keys(), "click");
  page.settle();
  auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto on = std::get<proto::cmd::SetRecordSettings>(sent[0]).settings;
  EXPECT_EQ(on.outs, (std::vector<proto::HwPort>{rt::port("dev", 0), rt::port("dev", 1)}));
  page.engine_applies(sent[0]);
  page.shell.dispatch(keys(), "click");
  page.settle();
  sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::get<proto::cmd::SetRecordSettings>(sent[0]).settings.outs.empty());
  // Amb, listed twice, goes at one tap.
  page.shell.dispatch(page.shell.query_all(".cv-device-grid [data-press=\"true\"]").at(3), "click");
  page.settle();
  EXPECT_EQ(std::get<proto::cmd::SetRecordSettings>(page.sent().at(0)).settings.strips,
            (std::vector{proto::StripId{1}}));
  EXPECT_TRUE(close_outs_picker(page.screen));
  EXPECT_FALSE(close_outs_picker(page.screen));
}

// A stereo output and the mono output on its first channel, and two strips whose ids share
// their low 16 bits: each row keeps a key of its own and toggles its own ports.
TEST(OutsPicker, RowsThatShareAPortChannelKeepTheirOwnKeys) {
  auto s = desk();
  s.strips.push_back(rt::channel(65537, "Far"));
  s.connections.push_back(rt::to_port(6, 2, rt::port("dev", 0)));
  s.next_conn = 7;
  s.next_id = 65538;
  std::vector<std::string> logged;
  rx::set_log_sink([&](rx::Level level, std::string_view t) {
    if (level >= rx::Level::Warn) logged.emplace_back(t);
  });
  {
    ScreenState screen;
    screen.outs_picker.set(true);
    Page page(component(picker_app), s, screen);
    // The box with this name and caption, tapped; the settings it sends, applied.
    const auto tap = [&](std::string_view name, std::string_view sub) {
      for (auto id : page.shell.query_all(".cv-device-grid [data-press=\"true\"]"))
        if (page.shell.text(id) == std::string(name).append(sub)) {
          page.shell.dispatch(id, "click");
          page.settle();
          const auto sent = page.sent();
          EXPECT_EQ(sent.size(), 1u) << name << sub;
          if (sent.empty()) return proto::RecordSettings{};
          page.engine_applies(sent[0]);
          return std::get<proto::cmd::SetRecordSettings>(sent[0]).settings;
        }
      ADD_FAILURE() << "no row " << name << sub;
      return proto::RecordSettings{};
    };
    EXPECT_EQ(tap("Keys, Snare", "Desk Out 1–2").outs,
              (std::vector{rt::port("dev", 0), rt::port("dev", 1)}));
    EXPECT_EQ(tap("Keys, Snare", "Desk Out 1").outs, (std::vector{rt::port("dev", 1)}));
    EXPECT_EQ(tap("Kick", "No output").strips, (std::vector{proto::StripId{1}}));
    EXPECT_EQ(tap("Far", "No output").strips,
              (std::vector{proto::StripId{1}, proto::StripId{65537}}));
  }
  rx::set_log_sink({});
  EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST(OutsPicker, RecordToggledAndSections) {
  proto::RecordSettings st;
  st.strips = {proto::StripId{4}, proto::StripId{1}, proto::StripId{4}};
  st.outs = {rt::port("dev", 1), rt::port("x", 0)};
  EXPECT_EQ(record_toggled(st, {}, proto::StripId{4}, true).strips,
            (std::vector{proto::StripId{1}}));
  EXPECT_EQ(record_toggled(st, {}, proto::StripId{9}, false).strips.back(), proto::StripId{9});
  EXPECT_EQ(record_toggled(st, rt::port("dev", 0, Width::Stereo), std::nullopt, true).outs,
            (std::vector{rt::port("x", 0)}));
  EXPECT_EQ(record_toggled(st, rt::port("dev", 0, Width::Stereo), std::nullopt, false).outs,
            (std::vector{rt::port("x", 0), rt::port("dev", 0), rt::port("dev", 1)}));
  // Without a mirror every row is Other.
  std::vector<PortRow> rows(2);
  rows[0].feed = proto::StripId{1};
  const auto other = outs_sections(nullptr, rows);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].first, "Other");
  EXPECT_EQ(other[0].second.size(), 2u);
}

}  // namespace
}  // namespace ui::recorder
