// Plug-in editor state, placement and touch contacts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Names are matched with their exact case in both notations. JSON puts them in quotes, the text
// form writes them bare.
TEST(EditorState, NamesAndNotes) {
  EXPECT_EQ(serde::to_json(EditorState::HeldBack), R"("HeldBack")");
  EXPECT_EQ(serde::from_text<EditorState>("NoEditor").value(), EditorState::NoEditor);
  EXPECT_THAT(test::json_error<EditorState>(R"("heldback")"),
              StartsWith("unknown variant `heldback`"));
  EXPECT_FALSE(serde::from_text<EditorState>("heldBack"));
  EXPECT_EQ(editor_note(EditorState::None), "Opening its editor…");
  EXPECT_EQ(editor_note(EditorState::Embedded), "");
  EXPECT_EQ(editor_note(EditorState::NoEditor), "This plugin has no editor");
}

// Whole floats are written with ".0" but may be read from plain integers. An empty optional is
// written as null and reads back as empty.
TEST(Placement, Forms) {
  const Placement p{12, {0, 40, 800, 600}, false};
  EXPECT_EQ(serde::to_debug(p),
            "Placement { window: 12, rect: Rect { x: 0.0, y: 40.0, w: 800.0, h: 600.0 }, "
            "blocked: false }");
  EXPECT_EQ(serde::to_json(p),
            R"({"window":12,"rect":{"x":0.0,"y":40.0,"w":800.0,"h":600.0},"blocked":false})");
  EXPECT_EQ(serde::from_json<Placement>(serde::to_json(p)).value(), p);
  EXPECT_EQ(serde::to_json(std::optional<Placement>{}), "null");
  EXPECT_EQ(serde::from_json<std::optional<Placement>>("null").value(), std::nullopt);
  Placement blocked = p;
  // `blocked` is part of equality, so a placement that changes only in this flag counts as a
  // different one.
  blocked.blocked = true;
  EXPECT_NE(blocked, p);
  // An error inside the nested rect comes out as the error of the whole placement.
  EXPECT_THAT(
      test::json_error<Placement>(R"({"window":1,"rect":{"x":0,"y":0,"w":1},"blocked":true})"),
      StartsWith("missing field `h`"));
  // The complaint is about `blocked`, not `rect`: a list of four numbers passes as a Rect.
  EXPECT_THAT(test::json_error<Placement>(R"({"window":1,"rect":[0,0,1,1]})"),
              StartsWith("missing field `blocked`"));
}

// The three flags at the end may be left out and read as false, while `clicks` is required.
TEST(TouchContact, Forms) {
  auto lean = serde::from_json<TouchContact>(R"({"id":3,"down":true,"x":10.5,"y":-2,"clicks":2})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_EQ(*lean, (TouchContact{3, true, 10.5f, -2.0f, 2, false, false, false}));
  EXPECT_THAT(test::json_error<TouchContact>(R"({"id":3,"down":true,"x":1,"y":2})"),
              StartsWith("missing field `clicks`"));
  // The first contact is complete, so the error comes from the second: one bad contact refuses the
  // whole list.
  EXPECT_THAT(
      test::json_error<std::vector<TouchContact>>(
          R"([{"id":3,"down":true,"x":1,"y":2,"clicks":1},{"id":4,"down":true,"x":1,"y":2}])"),
      StartsWith("missing field `clicks`"));
  // The flags alternate within each contact and are reversed in the other, so a mix-up between
  // neighbouring fields would show. Flags that are false are written as well.
  const std::vector<TouchContact> list{{1, true, 1, 2, 1, true, false, true},
                                       {2, false, 3, 4, 2, false, true, false}};
  EXPECT_EQ(serde::to_json(list.front()),
            R"({"id":1,"down":true,"x":1.0,"y":2.0,"clicks":1,"outside":true,"cancel":false,)"
            R"("hint":true})");
  EXPECT_EQ(serde::from_json<std::vector<TouchContact>>(serde::to_json(list)).value(), list);
  EXPECT_EQ(serde::from_text<std::vector<TouchContact>>(serde::to_text(list).value()).value(),
            list);
  // One more than a u8 can hold: 256 must be refused, not wrapped to 0.
  EXPECT_THAT(test::json_error<TouchContact>(R"({"id":1,"down":true,"x":1,"y":2,"clicks":256})"),
              HasSubstr("expected u8"));
}

}  // namespace
}  // namespace proto
