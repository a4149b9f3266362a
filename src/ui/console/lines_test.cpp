// A column's level rows, fader line and badge: budgets, texts, tags, classes and fills.
#include "src/ui/app/console/column_lines.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/fader/widget_page.hpp"

namespace ui::console {
namespace {

using namespace proto;
using fader::testing::WidgetPage;
namespace rt = proto::routing_testing;

// Sets just the label, the connection and its on flag; tests fill in caption, phantom and dead on
// the returned copy. The flag is written after the route is built, so passing false switches off
// an otherwise ordinary route.
app::console::PortRow line(std::uint32_t id, std::string label, Send send, bool on = true) {
  app::console::PortRow r;
  r.label = std::move(label);
  r.connection = rt::to_port(id, 1, rt::port("out", 0), std::move(send));
  r.connection.on = on;
  return r;
}

// What one rendered row shows, held as plain strings so that a whole column compares in a single
// EXPECT_EQ. An attribute the row lacks reads as an empty string.
struct Row {
  std::string cls, style, title, tag;
  bool operator==(const Row&) const = default;
};
// Lets gtest print the differing rows by their contents when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.cls << " | " << r.style << " | " << r.title << " | " << r.tag << "}";
}

// Mounts the node on a page of its own and reads the rows in the order the query gives them. The
// strings are copied out, so the result stays valid after the page is gone.
std::vector<Row> rows_of(vdom::VNode app) {
  WidgetPage page(std::move(app));
  std::vector<Row> out;
  for (auto n : page.shell.query_all(".cv-level-row")) {
    Row r{page.shell.attribute(n, "class").value_or(""),
          page.shell.attribute(n, "style").value_or(""),
          page.shell.attribute(n, "title").value_or(""), ""};
    // The row's text is its label's, then its tag's.
    const auto all = page.shell.text(n);
    // A row without a title attribute has its whole text compared as the title. Otherwise the
    // title is cut off the front and what remains is the tag: "In 1 · 48V on48V" leaves "48V". The
    // rfind from position 0 is a prefix test, and a text that starts differently leaves the tag
    // empty.
    if (r.title.empty())
      r.title = all;
    else if (all.rfind(r.title, 0) == 0)
      r.tag = all.substr(r.title.size());
    out.push_back(r);
  }
  return out;
}

// Six rows with a budget of six, so neither a blank row nor a "more" row mixes in. The expected
// fills pin the scale: -10 dB gives 0.5, 0 dB gives 0.75 and -90 dB gives 0, while the group and
// phantom rows stand at 0.75.
TEST(Lines, SlotRowsTextsTagsClassesAndFills) {
  // The route is replaced by one from an input port into the strip. It carries no send, so the
  // expected class has no send kind and the tag reads 48V instead.
  auto phantom = line(5, "In 1", send::Group{});
  phantom.connection = rt::from_port(5, rt::port("in", 0), 1);
  phantom.phantom = true;
  auto via = line(4, "Out 3", send::Post{0});
  via.caption = "FX";
  auto dead = line(6, "Out 4", send::Group{}, false);
  dead.dead = true;
  const std::vector<app::console::PortRow> lines{
      line(1, "Bus",
           send::Pre{tap::AfterStage{strip_dsp::params::Stage::DeEsser}, -10, false, false}),
      line(2, "Mon", send::Post{-90}),
      via,
      phantom,
      dead,
      line(7, "In", send::Pre{tap::Input{}, 0, false, false})};
  const auto plain = rows_of(
      vdom::component(app::console::slot_lines, app::console::slot_linesProps{lines, 6, false}));
  EXPECT_EQ(
      plain,
      (std::vector<Row>{
          {"cv-level-row send-pre", "--fill: 0.5", "Bus \u00b7 pre after De-esser \u221210.0 dB",
           ""},
          {"cv-level-row send-post", "--fill: 0", "Mon \u00b7 post \u2212\u221e", ""},
          {"cv-level-row send-post", "--fill: 0.75", "Out 3 \u00b7 post 0.0 dB \u00b7 via FX", ""},
          {"cv-level-row", "--fill: 0.75", "In 1 \u00b7 48V on", "48V"},
          {"cv-level-row send-group off dead", "--fill: 0.75", "Out 4 \u00b7 group", ""},
          {"cv-level-row send-pre", "--fill: 0.75", "In \u00b7 pre input 0.0 dB", ""},
      }));
  // With the last prop true, the kind moves from the class into the tag (PRE, POST, GRP) and the
  // fill stands at 0 whatever the send level. The off and dead classes stay.
  const auto metered =
      rows_of(vdom::component(app::console::slot_lines,
                              app::console::slot_linesProps{{lines[0], lines[1], dead}, 3, true}));
  EXPECT_EQ(metered,
            (std::vector<Row>{
                {"cv-level-row metered", "--fill: 0", "Bus \u00b7 pre after De-esser \u221210.0 dB",
                 "PRE"},
                {"cv-level-row metered", "--fill: 0", "Mon \u00b7 post \u2212\u221e", "POST"},
                {"cv-level-row metered off dead", "--fill: 0", "Out 4 \u00b7 group", "GRP"},
            }));
}

// Runs the same item counts and budgets through the slot rows and the member rows, which must
// agree on how many rows they draw.
TEST(Lines, TheRowBudget) {
  const auto l = [](std::uint32_t id) { return line(id, "S" + std::to_string(id), send::Post{0}); };
  struct Case {
    std::size_t items, rows;
    std::vector<std::string> classes;
  };
  // Short lists are padded with blanks up to the budget, and a budget of 0 draws nothing. Three
  // items in two rows show one item, because the "more" row takes the last place itself.
  for (const auto& c : std::vector<Case>{
           {3, 2, {"cv-level-row send-post", "cv-level-row more"}},
           {0, 2, {"cv-level-row blank", "cv-level-row blank"}},
           {2, 2, {"cv-level-row send-post", "cv-level-row send-post"}},
           {1, 3, {"cv-level-row send-post", "cv-level-row blank", "cv-level-row blank"}},
           {3, 0, {}},
       }) {
    std::vector<app::console::PortRow> lines;
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < c.items; ++i) {
      lines.push_back(l(static_cast<std::uint32_t>(i + 1)));
      // Markup used as a title: had it been inserted as HTML, the query below would find an img
      // element.
      titles.push_back("<img src=x onerror=alert(1)>");
    }
    std::vector<std::string> got;
    for (const auto& r : rows_of(vdom::component(
             app::console::slot_lines, app::console::slot_linesProps{lines, c.rows, false})))
      got.push_back(r.cls);
    EXPECT_EQ(got, c.classes) << c.items << " in " << c.rows;
    const auto members = rows_of(vdom::component(app::console::member_lines,
                                                 app::console::member_linesProps{titles, c.rows}));
    EXPECT_EQ(members.size(), c.classes.size());
    {
      // A second page is mounted because rows_of returns strings alone, and looking for elements
      // needs the live tree.
      WidgetPage page(vdom::component(app::console::member_lines,
                                      app::console::member_linesProps{titles, c.rows}));
      EXPECT_TRUE(page.shell.query_all("img").empty()) << "a title stays text";
    }
    // One of the three titles is drawn and the second row counts the other two, hence "+2 more"
    // and not "+1 more".
    if (c.items == 3 && c.rows == 2) {
      EXPECT_EQ(members[0].title, "<img src=x onerror=alert(1)>");
      EXPECT_EQ(members[1].title, "+2 more");
    }
  }
}

TEST(Lines, FaderLineAndBadge) {
  // The bar clamps at both ends: 10 and 20 dB both give 100%, -90 and -200 both give 0%. The
  // second prop is true below -50, so those two low levels also cover the muted class and caption.
  for (const auto& [db, width] : std::vector<std::pair<float, std::string>>{
           {0, "75"}, {10, "100"}, {20, "100"}, {-90, "0"}, {-200, "0"}, {-10, "50"}}) {
    WidgetPage page(
        vdom::component(app::console::fader_line, app::console::fader_lineProps{db, db < -50}));
    EXPECT_EQ(page.shell.attribute(page.at(".cv-line-fill"), "style"),
              "left: 0; width: " + width + "%");
    EXPECT_EQ(page.shell.attribute(page.at(".cv-line-cap"), "style"), "left: " + width + "%");
    EXPECT_EQ(page.shell.attribute(page.at(".cv-line"), "class"),
              db < -50 ? "cv-line muted" : "cv-line");
    EXPECT_EQ(page.shell.text(page.at(".cv-line-caption")), db < -50 ? "Mute" : "Fader");
  }
  // The page text runs the labels together without separators, late before delay, so LATE and
  // 0.5ms read as one string.
  WidgetPage page(
      vdom::component(app::console::fader_badge,
                      app::console::fader_badgeProps{delay::Ms{0.5f}, late::Auto{}, false, true}));
  EXPECT_EQ(page.shell.text(page.at(".cv-width-badge")), "M\u00d8LATE0.5ms");
  struct Case {
    app::console::fader_badgeProps p;
    std::vector<std::string> labels;
  };
  // Numbers are rounded to two decimals and lose trailing zeros: 1.004 becomes "1ms" and 3.456
  // becomes "3.46m". A zero or negative delay gives no label, nor does late::Off. The third prop
  // alone adds none either, as the first two cases show.
  for (const auto& c : std::vector<Case>{
           {{delay::Samples{48}, late::Ms{2.5f}, true, false}, {"L 2.5", "48smp"}},
           {{delay::Samples{0}, late::Off{}, true, false}, {}},
           {{delay::Ms{1.004f}, late::Off{}, false, false}, {"1ms"}},
           {{delay::Meters{3.456f}, late::Off{}, false, false}, {"3.46m"}},
           {{delay::Meters{-1}, late::Off{}, false, false}, {}},
       })
    EXPECT_EQ(app::console::badge_labels(c.p), c.labels);
}

}  // namespace
}  // namespace ui::console
