/*
 * Sends patches to the in-memory page as wire lines and checks what it then holds and what it
 * sends back. Tests start from one small tree built by the fixture, so the node ids in their
 * expectations refer to that tree. State is read directly through selectors, markup and the fault
 * list, while events, rectangles and script answers are read by parsing the lines the page
 * emitted. Steps within a test build on each other, since nodes, listeners and faults stay until
 * something changes them.
 */
#include "src/uikit/shell/fake/fake_shell.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ui::shell {
namespace {

namespace w = vdom::wire;

// Feeds the fake page one patch the way a program would.
void patch(FakeShell& page, std::vector<w::Op> ops) {
  page.receive(w::write(w::ToPage{w::to_page::Patch{std::move(ops)}}));
}

// GoogleTest makes a new fixture for each test, so ids, faults and collected lines never carry
// over. The page's callback writes into the vector through `this`, so the vector is declared first
// and outlives the page.
struct Fixture : ::testing::Test {
  std::vector<std::string> to_program;
  FakeShell page{[this](std::string line) { to_program.push_back(std::move(line)); }};

  // <div class="list cv-a" data-cv-role="list"><p data-k="1">one</p><p data-k="2">two</p></div>
  void build() {
    // Elements are 1, 2 and 4, texts are 3 and 5, and 0 is the mount point. Insert takes the
    // parent, the child and the sibling to go before; nullopt appends. The tree joins the page
    // only with the last op.
    patch(page, {w::op::Create{1, "div"}, w::op::SetAttribute{1, "class", "list cv-a"},
                 w::op::SetAttribute{1, "data-cv-role", "list"}, w::op::Create{2, "p"},
                 w::op::SetAttribute{2, "data-k", "1"}, w::op::CreateText{3, "one"},
                 w::op::Insert{2, 3, std::nullopt}, w::op::Create{4, "p"},
                 w::op::SetAttribute{4, "data-k", "2"}, w::op::CreateText{5, "two"},
                 w::op::Insert{4, 5, std::nullopt}, w::op::Insert{1, 2, std::nullopt},
                 w::op::Insert{1, 4, std::nullopt}, w::op::Insert{0, 1, std::nullopt}});
  }
};

using FakePage = Fixture;

TEST_F(FakePage, AnswersSimpleSelectors) {
  build();
  struct Case {
    const char* selector;
    std::vector<NodeId> found;
  };
  const Case cases[] = {
      {"p", {2, 4}},
      {".cv-a", {1}},
      {".list.cv-a", {1}},
      {".missing", {}},
      {"[data-k]", {2, 4}},
      {"[data-k=2]", {4}},
      {"p[data-k=\"1\"]", {2}},
      {"[data-cv-role=\"list\"] p", {2, 4}},
      {"div p[data-k=\"2\"]", {4}},
      {"p div", {}},
      {"span", {}},
  };
  // The vectors compare in order, so page order is checked as well as membership.
  for (const auto& c : cases) EXPECT_EQ(page.query_all(c.selector), c.found) << c.selector;
  EXPECT_EQ(page.text(1), "onetwo");
  EXPECT_EQ(
      page.html(),
      R"(<div class="list cv-a" data-cv-role="list"><p data-k="1">one</p><p data-k="2">two</p></div>)");
}

TEST_F(FakePage, InsertMovesAndRemoveTakesTheSubtree) {
  build();
  // Inserting a node that already has a parent moves it: the children go from 2, 4 to 4, 2, with
  // no second entry for 4.
  patch(page, {w::op::Insert{1, 4, 2}});  // move "two" before "one"
  EXPECT_EQ(page.children(1), (std::vector<NodeId>{4, 2}));
  patch(page, {w::op::Remove{1}});
  EXPECT_FALSE(page.exists(1));
  EXPECT_FALSE(page.exists(5));  // the whole subtree is gone
  EXPECT_EQ(page.html(), "");
  EXPECT_TRUE(page.faults().empty());
}

TEST_F(FakePage, ReportsProtocolFaults) {
  build();
  // Each op fails for its own reason, and a fault does not end the patch: 99 was never created, 2
  // exists from the build, and 42 is no child of 1.
  patch(page, {w::op::SetText{99, "x"}, w::op::Create{2, "p"}, w::op::Insert{1, 3, 42}});
  ASSERT_EQ(page.faults().size(), 3u);
  EXPECT_EQ(page.faults()[0], "unknown node 99");
  EXPECT_EQ(page.faults()[1], "node 2 created twice");
  EXPECT_EQ(page.faults()[2], "insert before a node that is not a child");
  page.receive("{not json");
  EXPECT_EQ(page.faults().size(), 4u);
}

TEST_F(FakePage, EventsBubbleOnlyInTheDocument) {
  build();
  // Node 9 gets a listener but is never inserted, so nothing links it to the mount point.
  patch(page, {w::op::Listen{1, "click", false, false}, w::op::Listen{2, "click", true, false},
               w::op::Create{9, "b"}, w::op::Listen{9, "click", false, false}});
  auto d = page.dispatch(3, "click");  // the text node inside the first p
  // The event climbs 3, 2, 1, and both elements listen. Only the rule on 2 prevents the default,
  // which is enough to mark the whole dispatch.
  EXPECT_EQ(d.delivered, 2u);
  EXPECT_TRUE(d.default_prevented);
  ASSERT_EQ(to_program.size(), 2u);
  auto first = w::read_from_page(to_program[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<w::from_page::Event>(*first).id, 2u);
  // A node not in the document hears nothing.
  EXPECT_EQ(page.dispatch(9, "click").delivered, 0u);
}

TEST_F(FakePage, PreventAndStopFollowTheListenersRule) {
  build();
  // The two flags are prevent and stop, and the condition governs both: a mouse press is still
  // delivered to 2, but neither flag takes effect.
  patch(page, {w::op::Listen{2, "pointerdown", true, true, w::When::NotMouse},
               w::op::Listen{1, "pointerdown", false, false}});
  w::EventData touch, mouse;
  touch.pointer_type = "touch";
  mouse.pointer_type = "mouse";
  auto t = page.dispatch(3, "pointerdown", touch);
  EXPECT_TRUE(t.default_prevented);
  EXPECT_EQ(t.delivered, 1u) << "the p stops a touch";
  auto m = page.dispatch(3, "pointerdown", mouse);
  EXPECT_FALSE(m.default_prevented);
  EXPECT_EQ(m.delivered, 2u) << "a mouse's goes on to the div";
  EXPECT_NE(page.html().find("@pointerdown.prevent.stop.not-mouse"), std::string::npos);
}

// A press let go elsewhere is heard as the browser tells it: the press where it began, the
// release where it ended, the click on what holds both; with hit testing on, a pointer aimed at
// what takes none (a style's `pointer-events: none`, inherited) meets what is around it; a held
// patch leaves the page as it was until released.
TEST_F(FakePage, APressAcrossNodesAndWhatTakesNoPointer) {
  build();
  patch(page,
        {w::op::Listen{1, "click", false, false}, w::op::Listen{2, "pointerdown", false, false},
         w::op::Listen{4, "pointerup", false, false}, w::op::Listen{2, "click", false, false}});
  // Returns the events since the last call as name and node id, then empties the list so that the
  // next check sees only newer ones.
  const auto heard = [&] {
    std::vector<std::string> out;
    for (const auto& l : to_program)
      if (auto m = w::read_from_page(l))
        if (const auto* e = std::get_if<w::from_page::Event>(&*m))
          out.push_back(e->name + " " + std::to_string(e->id));
    to_program.clear();
    return out;
  };
  // The press climbs from 3 to 2 and the release from 5 to 4. The innermost node holding both
  // texts is 1, so the click listener on 2 stays silent.
  page.press(3, 5, "mouse");
  EXPECT_EQ(heard(), (std::vector<std::string>{"pointerdown 2", "pointerup 4", "click 1"}));
  page.hold_patches();
  patch(page, {w::op::SetAttribute{1, "style", "color: red; pointer-events: none"},
               w::op::SetStyle{4, "pointer-events", "auto"}});
  EXPECT_FALSE(page.attribute(1, "style"));
  page.release_patches();
  EXPECT_TRUE(page.attribute(1, "style"));
  page.dispatch(3, "click");
  EXPECT_EQ(heard(), (std::vector<std::string>{"click 2", "click 1"})) << "hit testing off";
  page.hit_testing(true);
  // Texts 3 and paragraph 2 inherit `none` from 1, so the click lands on the mount point, where
  // nobody listens. Paragraph 4 has its own `auto`, so the release aimed at 5 still reaches it.
  page.dispatch(3, "click");
  page.dispatch(5, "pointerup");
  EXPECT_EQ(heard(), (std::vector<std::string>{"pointerup 4"}))
      << "the first p takes none from the div, the second its own again";
}

TEST_F(FakePage, MeasurementsAndScriptsAnswerFromTables) {
  build();
  page.set_rect("[data-k=\"2\"]", {1, 2, 30, 40});
  page.set_script_answer("scrollHeight", std::string("480"));
  // The first number is the request's id and the second the node: request 5 measures node 4, which
  // the selector matches, while request 6 measures node 2, which has no rectangle and is answered
  // with none.
  page.receive(w::write(w::ToPage{w::to_page::MeasureRect{5, 4}}));
  page.receive(w::write(w::ToPage{w::to_page::MeasureRect{6, 2}}));
  page.receive(w::write(w::ToPage{w::to_page::Eval{7, "el.scrollHeight"}}));
  // A script without an id gets no reply, so four requests give three lines, yet it is still
  // recorded among the scripts.
  page.receive(w::write(w::ToPage{w::to_page::Eval{std::nullopt, "window._cvGo()"}}));
  ASSERT_EQ(to_program.size(), 3u);
  EXPECT_EQ(*w::read_from_page(to_program[0]),
            (w::FromPage{w::from_page::RectAnswer{5, w::Rect{1, 2, 30, 40}}}));
  EXPECT_EQ(*w::read_from_page(to_program[1]),
            (w::FromPage{w::from_page::RectAnswer{6, std::nullopt}}));
  EXPECT_EQ(*w::read_from_page(to_program[2]),
            (w::FromPage{w::from_page::EvalAnswer{7, std::string("480"), std::nullopt}}));
  EXPECT_EQ(page.scripts().size(), 2u);
}

}  // namespace
}  // namespace ui::shell
