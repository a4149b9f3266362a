// What of the dynamics pages only the whole root does: the key picker closes by its Escape.
#include <gtest/gtest.h>

#include "src/ui/section/edit_root_desk_testing.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/testing/pages_desk.hpp"

namespace ui::stock {
namespace {

using namespace testing;

struct Pages : PagesOn<section::testing::EditRootDesk> {};

TEST_F(Pages, KeyPickerCandidatesLoopsTapAndEscape) {
  show(1, Stage::Comp);
  shell.click(".cv-pick-field.cv-opens");
  settle();
  ASSERT_TRUE(KEY_PICKER().peek());
  ASSERT_TRUE(shell.query(".cv-strip-modal"));
  std::vector<std::string> boxes;
  for (auto n : shell.query_all(".cv-strip-modal .cv-device-box"))
    boxes.push_back(cls(n) + "|" + shell.text(n));
  ASSERT_EQ(boxes.size(), 3u) << "Own signal, then the channels but this one and the template's";
  EXPECT_NE(boxes[0].find("selected"), std::string::npos);
  EXPECT_NE(boxes[0].find("Own signal"), std::string::npos);
  EXPECT_NE(boxes[1].find(kHostile), std::string::npos);
  EXPECT_NE(boxes[2].find("refused"), std::string::npos) << boxes[2];
  expect_no_injected_image();
  // Fed is fed by this strip: the pre-check refuses it, nothing reaches the engine.
  shell.dispatch(shell.query_all(".cv-strip-modal .cv-device-box")[2], "click");
  settle();
  EXPECT_FALSE(KEY_PICKER().peek());
  EXPECT_TRUE(set_strips().empty());
  EXPECT_EQ(mirror(1).comp_key, std::nullopt);

  // A first key starts pre-fader; the Tap moves it post.
  shell.click(".cv-pick-field.cv-opens");
  settle();
  shell.dispatch(shell.query_all(".cv-strip-modal .cv-device-box")[1], "click");
  settle();
  expect_one([](proto::Strip& s) { s.comp_key = proto::Key{StripId{2}, false}; }, "key");
  wait(400ms);
  pick("Tap", "Post");
  expect_one([](proto::Strip& s) { s.comp_key = proto::Key{StripId{2}, true}; }, "tap");

  // Escape closes a dropdown first, then the picker.
  shell.click(".cv-pick-field.cv-opens");
  settle();
  for (auto n : shell.query_all(".cv-pick"))
    if (shell.attribute(n, "style").value_or("").find("Tap") != std::string::npos)
      shell.dispatch(*find(n, [&](NodeId x) { return shell.tag(x) == "button"; }), "click");
  settle();
  ASSERT_FALSE(shell.query_all(".cv-session-menu").empty());
  key("Escape");
  EXPECT_TRUE(shell.query_all(".cv-session-menu").empty());
  EXPECT_TRUE(KEY_PICKER().peek());
  key("Escape");
  EXPECT_FALSE(KEY_PICKER().peek());
  EXPECT_TRUE(shell.query_all(".cv-strip-modal").empty());
  EXPECT_FALSE(close_key_picker());

  // Leaving the page closes an open picker.
  shell.click(".cv-pick-field.cv-opens");
  settle();
  show(1, Stage::Eq);
  EXPECT_FALSE(KEY_PICKER().peek());
}

}  // namespace
}  // namespace ui::stock
