/*
 * Pins down the text exchanged with the page and the name filters in front of it. Messages are
 * built in memory, passed through write and read back, or read from hand-written JSON, so both a
 * changed spelling and a lost field show up as failures. The filter checks run through accepted
 * and refused names, and the last test checks the path drawn for a small QR grid.
 */
#include "src/uikit/vdom/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/uikit/vdom/node.hpp"

namespace ui::vdom::wire {
namespace {

TEST(Protocol, LinesHaveTheirDocumentedShape) {
  ToPage patch{to_page::Patch{{op::Create{1, "div", Ns::Html}, op::CreateText{2, "a<b"},
                               op::Insert{1, 2, std::nullopt}, op::Insert{0, 1, 7},
                               op::Listen{1, "click", true, false},
                               op::SetProperty{1, "value", prop::Text{"x"}}}}};
  // The text is compared byte for byte, so field order counts, an empty before is written as null
  // rather than left out, and the Listen built without a rule still spells out Always.
  EXPECT_EQ(write(patch),
            R"({"Patch":[{"Create":{"id":1,"tag":"div","ns":"Html"}},)"
            R"({"CreateText":{"id":2,"text":"a<b"}},)"
            R"({"Insert":{"parent":1,"id":2,"before":null}},)"
            R"({"Insert":{"parent":0,"id":1,"before":7}},)"
            R"({"Listen":{"id":1,"event":"click","prevent":true,"stop":false,"when":"Always"}},)"
            R"({"SetProperty":{"id":1,"name":"value","value":{"Text":"x"}}}]})");
  // The page may leave out event fields it does not have.
  auto ev =
      read_from_page(R"({"Event":{"id":4,"name":"click","data":{"client_x":3.5,"button":0}}})");
  ASSERT_TRUE(ev) << ev.error();
  const auto& e = std::get<from_page::Event>(*ev);
  EXPECT_EQ(e.id, 4u);
  EXPECT_EQ(e.data.client_x, 3.5);
  EXPECT_FALSE(e.data.value);
  EXPECT_TRUE(read_from_page(R"({"Ready":{"generation":2}})"));
  // A negative generation is an error and must not wrap to a huge number.
  EXPECT_FALSE(read_from_page(R"({"Ready":{"generation":-1}})"));
  EXPECT_FALSE(read_from_page(R"({"Unknown":{}})"));
  // A listener written before rules existed applies its prevent and stop always.
  auto old = read_to_page(R"({"Patch":[{"Listen":{"id":1,"event":"click","prevent":true}}]})");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(std::get<op::Listen>(std::get<to_page::Patch>(*old).ops[0]).when, When::Always);
}

TEST(Protocol, ListenerRulesJudgeTheEvent) {
  // still keeps its defaults and stands for a wheel event with no movement.
  EventData touch, mouse, down, sideways, sideways_shift, still;
  touch.pointer_type = "touch";
  mouse.pointer_type = "mouse";
  down.delta_y = 3;
  sideways.delta_x = 5;
  sideways.delta_y = 1;
  sideways_shift = sideways;
  sideways_shift.shift = true;
  EXPECT_TRUE(rule_applies(When::Always, "wheel", sideways));
  EXPECT_TRUE(rule_applies(When::NotMouse, "pointerdown", touch));
  EXPECT_FALSE(rule_applies(When::NotMouse, "pointerdown", mouse));
  EXPECT_TRUE(rule_applies(When::Mouse, "pointerdown", mouse));
  EXPECT_FALSE(rule_applies(When::Mouse, "pointerdown", touch));
  EXPECT_TRUE(rule_applies(When::NotSideways, "wheel", down));
  // With 5 across and 1 down the wheel moves mostly sideways, so the rule fails; the same numbers
  // with shift held pass, as does an event with no movement.
  EXPECT_FALSE(rule_applies(When::NotSideways, "wheel", sideways));
  EXPECT_TRUE(rule_applies(When::NotSideways, "wheel", sideways_shift));
  EXPECT_TRUE(rule_applies(When::NotSideways, "wheel", still));
  EventData tab, letter;
  tab.key = "Tab";
  letter.key = "a";
  EXPECT_TRUE(rule_applies(When::TabKey, "keydown", tab));
  EXPECT_FALSE(rule_applies(When::TabKey, "keydown", letter));
}

TEST(Protocol, EveryMessageRoundTrips) {
  // Optional parts are tried both ways, such as Eval with and without a request number, because an
  // absent value must not come back as 0.
  std::vector<ToPage> to{
      to_page::Patch{{op::CreatePlaceholder{3}, op::SetText{3, "t"}, op::SetAttribute{3, "a", "b"},
                      op::RemoveAttribute{3, "a"}, op::SetStyle{3, "--cv-fill", "1"},
                      op::RemoveStyle{3, "left"}, op::Remove{3}, op::Unlisten{3, "click"},
                      op::ReportMounted{3}, op::ObserveResize{3, false},
                      op::Listen{3, "wheel", true, false, When::NotSideways},
                      op::SetProperty{3, "checked", prop::Flag{true}},
                      op::SetProperty{3, "scrollTop", prop::Number{12.5}}}},
      to_page::MeasureRect{9, 3}, to_page::Eval{std::nullopt, "x()"}, to_page::Eval{4, "y()"},
      to_page::ChannelSend{2, "[1]"}};
  for (auto& m : to) {
    auto back = read_to_page(write(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
  }
  EventData d;
  d.key = "Escape";
  d.value = "v";
  d.checked = false;
  d.delta_mode = 1;
  // Both kinds of answer appear in both outcomes, and the half that was unset must still be unset
  // after the trip.
  std::vector<FromPage> from{from_page::Event{1, "keydown", d},
                             from_page::RectAnswer{2, Rect{1, 2, 3, 4}},
                             from_page::RectAnswer{3, std::nullopt},
                             from_page::EvalAnswer{4, std::string("1"), std::nullopt},
                             from_page::EvalAnswer{5, std::nullopt, std::string("boom")},
                             from_page::ChannelMessage{6, "{}"},
                             from_page::PageError{"m", "l"},
                             from_page::Ready{7}};
  for (auto& m : from) {
    auto back = read_from_page(write(m));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
  }
}

TEST(PatchWriter, RefusesNamesThatCouldRunCode) {
  struct Case {
    const char* name;
    const char* value;
    bool allowed;
  };
  // Values matter as well as names: markup in class is plain text, while a script address in href
  // is refused even with a leading space, mixed case and a tab inside, since browsers drop such
  // whitespace when they parse an address. Event attributes are refused in any letter case, as are
  // empty names and names with a space, = or quote.
  const Case cases[] = {
      {"class", "<b>not markup</b>", true},
      {"data-cv-id", "3", true},
      {"aria-label", "\"quoted\"", true},
      {"xlink:href", "#icon", true},
      {"href", "https://example.org", true},
      {"onclick", "", false},
      {"OnMouseOver", "", false},
      {"on", "", false},
      {"href", "javascript:alert(1)", false},
      {"href", " JaVa\tScRiPt:alert(1)", false},
      {"src", "data:text/html,<script>", false},
      {"srcdoc", "<p>", false},
      {"a b", "", false},
      {"a=b", "", false},
      {"\"x", "", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attribute_allowed(c.name, c.value), c.allowed) << c.name << " = " << c.value;
  EXPECT_TRUE(tag_allowed("div"));
  EXPECT_TRUE(tag_allowed("linearGradient"));
  // Refusal ignores case, so SCRIPT fails like script, though mixed case alone is fine, as
  // linearGradient shows.
  for (const char* t :
       {"script", "SCRIPT", "iframe", "object", "embed", "foreignObject", "a b", ""})
    EXPECT_FALSE(tag_allowed(t)) << t;
  EXPECT_TRUE(property_allowed("value"));
  for (const char* p : {"innerHTML", "outerHTML", "onclick", "srcdoc"})
    EXPECT_FALSE(property_allowed(p)) << p;
  EXPECT_TRUE(style_name_allowed("--cv-fill"));
  // A semicolon in the name would end the declaration and let a second one follow.
  EXPECT_FALSE(style_name_allowed("left;background:url(x)"));
  EXPECT_TRUE(event_name_allowed("pointerdown"));
  EXPECT_FALSE(event_name_allowed("onclick"));
}

TEST(QrCode, ModulesBecomeOnePathOfMergedRuns) {
  // 3×3: a full top row, a lone centre module, the bottom-right corner.
  QrModules m{3, {true, true, true, false, true, false, false, false, true}};
  VNode v = qr_svg(m, "cv-qr");
  ASSERT_EQ(v.tag, "svg");
  EXPECT_EQ(v.ns, Ns::Svg);
  ASSERT_EQ(v.children.size(), 1u);
  const auto& path = v.children[0];
  EXPECT_EQ(path.tag, "path");
  EXPECT_EQ(path.ns, Ns::Svg);
  ASSERT_FALSE(path.attrs.empty());
  // Row 0 is one run of three from x = 0: go to 0 0, 3 right, 1 down, 3 back, close. Rows 1 and 2
  // hold one module each, at x = 1 and x = 2.
  EXPECT_EQ(path.attrs[0],
            (std::pair<std::string, std::string>{"d", "M0 0h3v1h-3zM1 1h1v1h-1zM2 2h1v1h-1z"}));
}

}  // namespace
}  // namespace ui::vdom::wire
