/*
 * Pins down which refusal wins when several apply, and the serialised forms of the cue types. One
 * table runs the five actions against each link state through the template overload; the other
 * test compares exact JSON, then checks which malformed inputs are refused and with what message.
 */
#include "src/proto/records/routing/cue.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;

// The order matters: the expected lists in the table are matched to it by position.
constexpr CueAction kAll[] = {CueAction::Play, CueAction::Stop, CueAction::StopAll, CueAction::Next,
                              CueAction::Prev};

// Sets the flags that the refusal rule reads. The two playing flags stay false, which the exact
// JSON further down relies on.
CueStatus status(bool fresh, bool control_off, bool pad_view, bool selected) {
  CueStatus s;
  s.number = 4;
  s.name = "Intro";
  s.fresh = fresh;
  s.control_off = control_off;
  s.pad_view = pad_view;
  s.selected = selected;
  return s;
}

// Has just the three members that the template overload of cue_refusal asks for, so passing it
// exercises that overload.
struct Link {
  std::string peer;
  bool control = true;
  std::optional<CueStatus> cue;
};

// The refusal of each action in declaration order; "" passes.
std::vector<std::string> refusals(const Link& link) {
  std::vector<std::string> out;
  for (const CueAction a : kAll) out.push_back(cue_refusal(link, a).value_or(""));
  return out;
}

TEST(CueRefusal, Order) {
  const std::string none = "No Vantorell is connected", mute = "Vantorell isn't answering",
                    off = "Control is off in Vantorell", pad = "Vantorell is in pad view",
                    unselected = "No cue is selected in Vantorell";
  using V = std::vector<std::string>;
  // Several rows break more than one condition to show which wins. Counting from 0, row 3 is both
  // stale and control-off: Play, Next and Prev report control off, while both stops pass. Row 7
  // has pad view and no selection, and Play reports pad view.
  const struct {
    Link link;
    V want;  // Play, Stop, StopAll, Next, Prev
  } cases[] = {
      {{"", false, status(true, true, true, false)}, V(5, none)},
      {{"Stage PC", false, std::nullopt}, V(5, "Stage PC can't be controlled: update Vantorell")},
      {{"Stage PC", true, std::nullopt}, {mute, "", "", mute, mute}},
      {{"Stage PC", true, status(false, true, false, true)}, {off, "", "", off, off}},
      {{"Stage PC", true, status(false, false, true, true)}, {mute, "", "", mute, mute}},
      {{"Stage PC", true, status(true, false, true, true)}, {pad, pad, "", "", ""}},
      {{"Stage PC", true, status(true, false, false, false)}, {unselected, "", "", "", ""}},
      {{"Stage PC", true, status(true, false, true, false)}, {pad, pad, "", "", ""}},
      {{"Stage PC", true, status(true, true, false, true)}, {off, off, off, off, off}},
      {{"Stage PC", true, status(true, false, false, true)}, V(5, "")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(refusals(cases[i].link), cases[i].want) << "case " << i;
}

TEST(Cue, Forms) {
  EXPECT_EQ(serde::to_json(CueAction::StopAll), R"("StopAll")");
  // A variant without data may also be read from an object whose value is null.
  EXPECT_EQ(test::json<CueAction>(R"({"Next":null})"), CueAction::Next);
  EXPECT_HAS(json_error<CueAction>(R"("Pause")"), "unknown variant `Pause`");
  const CueStatus s = status(true, false, true, true);
  test::expect_round_trip(s);
  test::expect_round_trip(std::optional<CueStatus>{});
  EXPECT_EQ(serde::to_json(s),
            R"({"number":4,"name":"Intro","selected":true,"selected_plays":false,)"
            R"("any_plays":false,"pad_view":true,"control_off":false,"fresh":true})");
  // The array follows declaration order, so the sixth value is pad_view and the eighth is fresh.
  EXPECT_EQ(test::json<CueStatus>(R"([4,"Intro",true,false,false,true,false,true])"), s);
  EXPECT_HAS(json_error<CueStatus>(R"({"number":4})"), "missing field `name`");
  EXPECT_HAS(json_error<CueStatus>(R"([4,"Intro"])"),
             "invalid length 2, expected struct CueStatus with 8 elements");
  EXPECT_HAS(json_error<CueStatus>("3"), "expected struct CueStatus");
  EXPECT_HAS(test::text_error<CueStatus>("CueStatus(number: 1)"), "missing field `name`");
}

}  // namespace
}  // namespace proto
