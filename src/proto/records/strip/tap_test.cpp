/*
 * Pins the written forms of Tap, Send and SendKind in JSON and text, the errors a reader gives for
 * malformed input, and the labels tap_label shows. The cases go through the shared test helpers,
 * which read a value from a string or hand back the error text. Since the expected strings are
 * spelled out in full, renaming or reordering a variant or field shows up here as a changed
 * format.
 */
#include "src/proto/records/strip/tap.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;
using test::text_error;

TEST(Tap, Forms) {
  EXPECT_EQ(serde::to_json(Tap{tap::AfterAutomix{}}), R"("AfterAutomix")");
  EXPECT_EQ(serde::to_json(Tap{tap::AfterInsert{2}}), R"({"AfterInsert":2})");
  EXPECT_EQ(*serde::to_text(Tap{tap::AfterStage{Stage::Comp}}), "AfterStage(Comp)");
  // One tap of each alternative, so a new one has to be added here by hand to be covered.
  for (const Tap t : {Tap{tap::Input{}}, Tap{tap::PreFader{}}, Tap{tap::AfterInsert{0}},
                      Tap{tap::AfterStage{Stage::Sat}}, Tap{tap::AfterAutomix{}}})
    test::expect_round_trip(t);
  // Equality looks at the payload too, not just at which alternative is held.
  EXPECT_NE(Tap{tap::AfterInsert{0}}, Tap{tap::AfterInsert{1}});
  // AfterInsert carries a slot, so the bare name that serves for Input is refused.
  EXPECT_HAS(json_error<Tap>(R"("AfterInsert")"), "expected newtype variant");
  EXPECT_HAS(json_error<Tap>(R"("PostFader")"),
             "expected one of `Input`, `PreFader`, `AfterInsert`, `AfterStage`, `AfterAutomix`");
  // Serial index 0 of each.
  EXPECT_EQ(Tap{}.index(), 1u);  // a tap left unset is PreFader, what every reader defaults to
  EXPECT_TRUE(std::holds_alternative<tap::Input>(test::json<Tap>(R"("Input")")));
  EXPECT_EQ(static_cast<int>(SendKind::Group), 0);
}

TEST(Tap, Labels) {
  using strip_dsp::params::kDefaultOrder;
  using strip_dsp::params::Order;
  // Nothing precedes the fader here, so PreFader has no stage to name and is labelled "Input".
  const Order fader_first{Stage::Fader,   Stage::Gate, Stage::Eq,     Stage::Comp,
                          Stage::DeEsser, Stage::Sat,  Stage::Inserts};
  // Sat stands right before the fader, and the inserts after it must not affect the PreFader
  // label.
  const Order inserts_last{Stage::Gate, Stage::Eq,    Stage::Comp,   Stage::DeEsser,
                           Stage::Sat,  Stage::Fader, Stage::Inserts};
  EXPECT_EQ(tap_label(tap::Input{}, kDefaultOrder), "Input");
  EXPECT_EQ(tap_label(tap::AfterInsert{0}, kDefaultOrder), "After insert 1");
  EXPECT_EQ(tap_label(tap::AfterStage{Stage::DeEsser}, kDefaultOrder), "After De-esser");
  EXPECT_EQ(tap_label(tap::AfterStage{Stage::Inserts}, kDefaultOrder), "After Inserts");
  EXPECT_EQ(tap_label(tap::AfterAutomix{}, kDefaultOrder), "After automix");
  // PreFader names the last insert slot, while AfterStage with Inserts names the stage as a whole.
  EXPECT_EQ(tap_label(tap::PreFader{}, kDefaultOrder), "After insert 5");
  EXPECT_EQ(tap_label(tap::PreFader{}, fader_first), "Input");
  EXPECT_EQ(tap_label(tap::PreFader{}, inserts_last), "After Saturation");
}

TEST(Send, TapFollowsIsWrittenOnlyWhenTrue) {
  send::Pre pre{tap::PreFader{}, -12.0f, true, false};
  EXPECT_EQ(serde::to_json(Send{pre}),
            R"({"Pre":{"tap":"PreFader","level_db":-12.0,"follows_mute":true}})");
  EXPECT_EQ(*serde::to_text(Send{pre}, serde::Layout::Compact),
            "Pre(tap:PreFader,level_db:-12.0,follows_mute:true)");
  // Works without the field in the output because a missing tap_follows reads as false.
  test::expect_round_trip(Send{pre});
  EXPECT_EQ(
      test::json<Send>(
          R"({"Pre":{"tap":"PreFader","level_db":-12,"follows_mute":true,"tap_follows":false}})"),
      Send{pre});

  send::Pre follows = pre;
  follows.tap_follows = true;
  EXPECT_NE(Send{pre}, Send{follows});
  EXPECT_HAS(serde::to_json(Send{follows}), R"("tap_follows":true)");
  test::expect_round_trip(Send{follows});
}

TEST(Send, Reading) {
  // The member initializer of level_db does not make it optional; only fields listed in
  // CV_DEFAULT_FIELDS may be absent.
  EXPECT_HAS(json_error<Send>(R"({"Post":{}})"), "missing field `level_db`");
  EXPECT_HAS(text_error<Send>("Post()"), "missing field `level_db`");
  EXPECT_HAS(json_error<Send>(R"({"Pre":{"tap":"Input","level_db":0}})"),
             "missing field `follows_mute`");
  EXPECT_HAS(json_error<Send>(R"({"Pre":3})"), "expected struct variant Send::Pre");
  EXPECT_HAS(json_error<Send>(R"({"Post":"x"})"), "expected struct variant Send::Post");
  EXPECT_HAS(json_error<Send>(R"("Post")"), "expected struct variant");
  EXPECT_HAS(json_error<Send>(R"({"Post":{"level_db":1,"level_db":2}})"),
             "duplicate field `level_db`");
  // An unknown field such as "pan" is skipped, and the integer -3 reads as a float.
  EXPECT_EQ(test::json<Send>(R"({"Post":{"level_db":-3,"pan":1}})"), Send{send::Post{-3.0f}});
  EXPECT_EQ(test::json<Send>(R"("Group")"), Send{send::Group{}});
  EXPECT_EQ(Send{send::Group{}}, Send{send::Group{}});
  EXPECT_HAS(json_error<SendKind>(R"("Aux")"), "expected one of `Group`, `Pre`, `Post`");
}

}  // namespace
}  // namespace proto
