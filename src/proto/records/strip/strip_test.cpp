/*
 * Tests the strip record end to end: its two written notations, required and defaulted fields, the
 * lenient reading of `order`, equality, and the helpers that move the fader last and copy one
 * stage. Most tests start from one of two fixtures: kMinimal, a JSON object with just the required
 * fields, which with() extends, or full_strip(), which moves every field off its default so that a
 * field lost in writing, reading or comparing shows up.
 */
#include "src/proto/records/strip/strip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::kDefaultOrder;
using strip_dsp::params::Order;
using strip_dsp::params::Stage;
using test::json_error;
using test::text_error;

// Holds the six fields that have no default. The text has to end in its closing brace, because
// with() cuts off the last character.
constexpr const char* kMinimal =
    R"({"id":12,"name":"Kick","width":"Mono","trim_db":0.0,"mute":false,"fader_db":-6.0})";

// Puts extra members into the minimal object: the closing brace is dropped, then a comma, the
// members and a new brace follow. `"pan":0` gives `..."fader_db":-6.0,"pan":0}`. The argument must
// not be empty, or a stray comma remains, and a name that kMinimal already has would count as a
// duplicate.
std::string with(const std::string& fields) {
  std::string json = kMinimal;
  json.pop_back();
  return json + "," + fields + "}";
}

// A strip with every field away from its default.
Strip full_strip() {
  Strip s;
  s.id = StripId{42};
  // The quotes and the accented letter make both notations prove their escaping.
  s.name = "Lead \"Vox\" é";
  s.width = Width::Stereo;
  s.trim_db = 3.5f;
  s.secondary_trim_db = -2.25f;
  s.slot_mode = SlotMode::Secondary;
  s.gain_mode = GainMode::Tracking;
  s.mute = true;
  s.fader_db = -7.5f;
  s.invert = true;
  s.delay = delay::Meters{3.43f};
  s.stereo_width = 1.5f;
  s.pan = -0.25f;
  insert::Vst3 v;
  v.path = "/Library/Audio/Plug-Ins/VST3/Echo.vst3";
  v.name = "Echo";
  v.gain_db = -1.5f;
  v.mix = 0.75f;
  v.instance = 1;
  // An empty slot between two filled ones checks that slot positions survive writing and reading.
  s.inserts = {InsertKind{v}, std::nullopt, InsertKind{insert::TestDelay{480}}};
  s.color = 5;
  s.icon = 174;
  s.plugin_block = 128;
  s.solo_to = {0, 2};
  s.own_process = true;
  s.late = late::Ms{4.0f};
  s.section.comp.on = true;
  s.section.comp.threshold_db = -24.0;
  s.section.eq.bands[2].gain_db = 4.5;
  s.section.eq.listen = 9;
  s.section.gate.key_listen = true;
  // Seven different stages with the fader not last: the round trip shows that the reader keeps
  // such an order and does not force the fader to the end.
  s.order = {Stage::Eq,  Stage::Gate,  Stage::Comp,   Stage::DeEsser,
             Stage::Sat, Stage::Fader, Stage::Inserts};
  s.key = Key{StripId{7}, false};
  s.comp_key = Key{StripId{3}, true};
  s.send_of = StripId{9};
  s.automix = Automix{1, -3.0f};
  s.send_tap = tap::AfterInsert{1};
  s.takes = SendKind::Post;
  s.template_ = 4;
  // The marks of a send strip, an editor strip and a control strip are all set on this one record;
  // reading does not make them exclude each other.
  s.edits = 5;
  s.group =
      Group{true, false, {true, false, false, false, true}, {false, true, false, false, false}};
  s.groups = {StripId{100}, StripId{101}};
  return s;
}

TEST(Strip, GoldenFullStrip) {
  const Strip s = full_strip();
  // The stored text ends with a newline, so the reads below also show that the readers accept one
  // after the record.
  const std::string json = serde::to_json(s) + "\n";
  const std::string text = *serde::to_text(s) + "\n";
  // A round trip alone would still pass if writer and reader changed in the same way; comparing
  // with stored text catches a renamed or moved field.
  EXPECT_EQ(json, test::golden("strip/full_strip.json", json));
  EXPECT_EQ(text, test::golden("strip/full_strip.txt", text));
  EXPECT_EQ(test::json<Strip>(test::golden("strip/full_strip.json", json)), s);
  EXPECT_EQ(test::text<Strip>(test::golden("strip/full_strip.txt", text)), s);
  test::expect_round_trip(s);
  test::expect_round_trip(std::vector<Strip>{s, test::json<Strip>(kMinimal)});
}

TEST(Strip, MinimalRecordTakesTheDefaults) {
  auto read = serde::from_json<Strip>(kMinimal);
  ASSERT_TRUE(read) << read.error();
  // Starts from a default-built strip, so the comparison demands that each field missing from the
  // input gets the same value as its member initializer. The checks after it spell those values
  // out, so a changed initializer fails here too.
  Strip want;
  want.id = StripId{12};
  want.name = "Kick";
  want.fader_db = -6.0f;
  EXPECT_EQ(*read, want);
  const Strip& s = *read;
  EXPECT_EQ(s.secondary_trim_db, 0.0f);
  EXPECT_EQ(s.slot_mode, SlotMode::Follow);
  EXPECT_EQ(s.gain_mode, GainMode::Off);
  EXPECT_FALSE(s.invert);
  // Equality covers the unit as well as the amount, so a zero delay in samples is a different
  // value from a zero delay in milliseconds.
  EXPECT_EQ(s.delay, InputDelay{delay::Ms{0.0f}});  // not Samples(0)
  EXPECT_NE(s.delay, InputDelay{delay::Samples{0}});
  EXPECT_EQ(s.stereo_width, 1.0f);
  EXPECT_EQ(s.pan, 0.0f);
  EXPECT_TRUE(s.inserts.empty());
  EXPECT_FALSE(s.color || s.icon || s.plugin_block);
  EXPECT_EQ(s.solo_to, std::vector<std::uint8_t>{0});
  EXPECT_FALSE(s.own_process);
  EXPECT_EQ(s.late, Late{late::Off{}});
  EXPECT_EQ(s.section, strip_dsp::params::Section{});
  EXPECT_EQ(s.order, kDefaultOrder);
  EXPECT_FALSE(s.key || s.comp_key || s.send_of || s.automix);
  EXPECT_EQ(s.send_tap, Tap{tap::PreFader{}});
  EXPECT_EQ(s.takes, SendKind::Group);
  EXPECT_FALSE(s.template_ || s.edits || s.group);
  EXPECT_TRUE(s.groups.empty());
  // None of the send, editor and control marks is set by default, which is what makes a strip
  // ordinary.
  EXPECT_TRUE(s.is_ordinary());

  EXPECT_EQ(
      test::text<Strip>(
          R"((id: 12, name: "Kick", width: Mono, trim_db: 0.0, mute: false, fader_db: -6.0))"),
      want);
  // Positionally, the first nine fields give the six required ones.
  EXPECT_EQ(test::json<Strip>(R"([12,"Kick","Mono",0.0,0.0,"Follow","Off",false,-6.0])"), want);
  // A key of a later version is skipped, whatever its value.
  EXPECT_EQ(test::json<Strip>(with(R"("sparkle":{"a":[1,2,{"b":null}]})")), want);
}

TEST(Strip, RequiredFields) {
  // Cuts one required member at a time out of the minimal object and expects the error to name it.
  for (const char* field : {"id", "name", "width", "trim_db", "mute", "fader_db"}) {
    std::string json = kMinimal;
    const std::size_t at = json.find(std::string("\"") + field + "\"");
    // No value in kMinimal contains a comma or a brace, so the first one after the name ends the
    // member.
    const std::size_t end = json.find_first_of(",}", at);
    // Takes the comma behind the member along with it. The last member, `fader_db`, is followed by
    // the closing brace instead, which has to stay.
    json.erase(at, end - at + (json[end] == ',' ? 1 : 0));
    // Cutting `fader_db` leaves `"mute":false,}`; without this step the trailing comma could fail
    // the read before the missing field is reported.
    if (json[json.size() - 2] == ',') json.erase(json.size() - 2, 1);
    EXPECT_HAS(json_error<Strip>(json), std::string("missing field `") + field + "`");
  }
  EXPECT_HAS(text_error<Strip>(R"((id: 1, name: "a", width: Mono, trim_db: 0.0, mute: false))"),
             "missing field `fader_db`");
  EXPECT_HAS(json_error<Strip>(with(R"("pan":0,"pan":1)")), "duplicate field `pan`");
  EXPECT_HAS(json_error<Strip>(with(R"("late":"Later")")), "unknown variant `Later`");
  // The `Ms` variant carries a number, so its bare name is not enough.
  EXPECT_HAS(json_error<Strip>(with(R"("delay":"Ms")")), "expected newtype variant");
  EXPECT_HAS(json_error<Strip>(with(R"("takes":"Aux")")), "unknown variant `Aux`");
  EXPECT_HAS(json_error<Strip>(with(R"("slot_mode":"Both")")), "unknown variant `Both`");
  EXPECT_HAS(json_error<Strip>(with(R"("send_tap":"Post")")), "unknown variant `Post`");
  EXPECT_HAS(json_error<Strip>(with(R"("gain_mode":"On")")), "unknown variant `On`");
  // An array is taken as the positional form, so an empty one fails on its length, while a plain
  // number fails on its type.
  EXPECT_HAS(json_error<Strip>("[]"), "invalid length 0, expected struct Strip with 32 elements");
  EXPECT_HAS(json_error<Strip>("7"), "expected struct Strip");
}

TEST(Strip, SideChainKeys) {
  EXPECT_EQ(test::json<Key>(R"({"strip":7,"post_fader":false})"), (Key{StripId{7}, false}));
  // Members may come in any order, and the unknown `gain` is skipped.
  EXPECT_EQ(test::json<Key>(R"({"post_fader":true,"strip":7,"gain":3})"), (Key{StripId{7}, true}));
  EXPECT_EQ(test::json<Key>("[7,true]"), (Key{StripId{7}, true}));
  // Key has no defaults, so both fields are required in the positional form as well as in the
  // named one.
  EXPECT_HAS(json_error<Key>("[7]"), "invalid length 1, expected struct Key with 2 elements");
  EXPECT_HAS(json_error<Key>(R"({"strip":7})"), "missing field `post_fader`");
  EXPECT_HAS(json_error<Key>(R"({"strip":7,"strip":8,"post_fader":true})"),
             "duplicate field `strip`");
  EXPECT_HAS(json_error<Key>("7"), "expected struct Key");
  EXPECT_HAS(text_error<Key>("Key(strip: 7)"), "missing field `post_fader`");
  EXPECT_EQ(test::text<Key>("Key(strip: 7, post_fader: true)"), (Key{StripId{7}, true}));

  Strip s = test::json<Strip>(kMinimal);
  s.comp_key = Key{StripId{3}, true};
  const std::string json = serde::to_json(s);
  // An unset optional is written as null, not left out, and the two side chains keep their order
  // in the record.
  EXPECT_HAS(json, R"("key":null,"comp_key":{"strip":3,"post_fader":true})");
}

TEST(Strip, ReadersRepairNothingButTheOrder) {
  // The values come through exactly as written, including the empty name, so code that needs
  // limits on trim or color cannot count on the reader to apply them.
  const Strip s = test::json<Strip>(
      R"({"id":1,"name":"","width":"Mono","trim_db":40,"mute":false,"fader_db":0,"color":30,)"
      R"("solo_to":[]})");
  EXPECT_EQ(s.color, 30);
  EXPECT_EQ(s.trim_db, 40.0f);
  EXPECT_TRUE(s.solo_to.empty());  // present and empty stays empty
  EXPECT_TRUE(
      test::text<Strip>(
          R"((id: 1, name: "", width: Mono, trim_db: 0.0, mute: false, fader_db: 0.0, solo_to: []))")
          .solo_to.empty());
}

TEST(Strip, OrderIsReadFromAListOfAnyLength) {
  // Seven different names are kept as listed, even reversed with the fader first. Seven names with
  // Gate twice and no Fader come back as the default order, as do lists of six, eight and no
  // names.
  const struct {
    const char* json;
    Order want;
  } cases[] = {
      {R"(["Fader","Inserts","Sat","DeEsser","Comp","Eq","Gate"])",
       {Stage::Fader, Stage::Inserts, Stage::Sat, Stage::DeEsser, Stage::Comp, Stage::Eq,
        Stage::Gate}},
      {R"(["Gate","Gate","Eq","Comp","DeEsser","Sat","Inserts"])", kDefaultOrder},
      {R"(["Eq","Gate","Comp","DeEsser","Sat","Inserts"])", kDefaultOrder},
      {R"(["Eq","Gate","Comp","DeEsser","Sat","Inserts","Fader","Eq"])", kDefaultOrder},
      {R"([])", kDefaultOrder},
  };
  for (const auto& c : cases) {
    auto s = serde::from_json<Strip>(with(std::string(R"("order":)") + c.json));
    ASSERT_TRUE(s) << c.json << ": " << s.error();
    EXPECT_EQ(s->order, c.want) << c.json;
  }
  // The same in the file notation, and in the positional wire form.
  const std::string text =
      R"((id: 1, name: "", width: Mono, trim_db: 0.0, mute: false, fader_db: 0.0, order: )";
  // The text notation writes an order in round brackets. `text` leaves the record open, so each
  // use adds the order and then the record's own closing bracket.
  EXPECT_EQ(test::text<Strip>(text + "(Fader, Inserts, Sat, DeEsser, Comp, Eq, Gate))").order,
            cases[0].want);
  EXPECT_EQ(test::text<Strip>(text + "(Gate, Eq))").order, kDefaultOrder);
  EXPECT_EQ(test::text<Strip>(text + "())").order, kDefaultOrder);
  // Here `order` is the 22nd value of the positional form; the ten fields behind it are absent and
  // take their defaults.
  EXPECT_EQ(
      test::json<Strip>(
          R"([12,"Kick","Mono",0.0,0.0,"Follow","Off",false,-6.0,false,{"Ms":0.0},1.0,0.0,[],)"
          R"(null,null,null,[0],false,"Off",{},["Fader","Inserts","Sat","DeEsser","Comp",)"
          R"("Eq","Gate"]])")
          .order,
      cases[0].want);

  // A wrong count is repaired, but a wrong shape or an unknown stage name fails the whole read.
  EXPECT_HAS(json_error<Strip>(with(R"("order":{"Gate":1})")),
             "expected the blocks of a processing order");
  EXPECT_HAS(json_error<Strip>(with(R"("order":"Gate")")),
             "expected the blocks of a processing order");
  // Square brackets are refused in the text notation, although JSON writes the same list with
  // them.
  EXPECT_HAS(text_error<Strip>(text + "[Gate, Eq, Comp, DeEsser, Sat, Inserts, Fader])"),
             "expected the blocks of a processing order");
  EXPECT_HAS(
      json_error<Strip>(with(R"("order":["Gate","Eq","Cmp","DeEsser","Sat","Inserts","Fader"])")),
      "unknown variant `Cmp`");
  // Only the failure matters in these three, not its message: a number among the names, a list
  // closed by a brace, and a record without its last bracket.
  EXPECT_NE(json_error<Strip>(with(R"("order":["Gate","Eq",1])")), "(read)");
  EXPECT_NE(json_error<Strip>(with(R"("order":["Gate","Eq")")), "(read)");
  EXPECT_NE(text_error<Strip>(text + "(Gate, Eq)"), "(read)");
}

TEST(Strip, EqualityCoversEveryField) {
  const Strip s = full_strip();
  const Strip copy = s;  // a deep copy: nothing shared
  EXPECT_EQ(copy, s);
  // One change for each field, in the record's order, and each must differ from what full_strip()
  // sets or its check fails. The delay entry keeps the number 3.43 and changes only the unit.
  // Entries that reach through an optional, such as `key` or `group`, rely on full_strip() having
  // filled it.
  const std::function<void(Strip&)> changes[] = {
      [](Strip& x) { x.id.value++; },
      [](Strip& x) { x.name += "!"; },
      [](Strip& x) { x.width = Width::Mono; },
      [](Strip& x) { x.trim_db = 0; },
      [](Strip& x) { x.secondary_trim_db = 0; },
      [](Strip& x) { x.slot_mode = SlotMode::Follow; },
      [](Strip& x) { x.gain_mode = GainMode::Follow; },
      [](Strip& x) { x.mute = false; },
      [](Strip& x) { x.fader_db = std::numeric_limits<float>::quiet_NaN(); },
      [](Strip& x) { x.invert = false; },
      [](Strip& x) { x.delay = delay::Ms{3.43f}; },
      [](Strip& x) { x.stereo_width = 1; },
      [](Strip& x) { x.pan = 0; },
      [](Strip& x) { x.inserts[2] = std::nullopt; },
      [](Strip& x) { x.color.reset(); },
      [](Strip& x) { x.icon = 1; },
      [](Strip& x) { x.plugin_block = 64; },
      [](Strip& x) { x.solo_to[1] = 3; },
      [](Strip& x) { x.own_process = false; },
      [](Strip& x) { x.late = late::Auto{}; },
      [](Strip& x) { x.section.eq.listen = 8; },
      [](Strip& x) { std::swap(x.order[0], x.order[1]); },
      [](Strip& x) { x.key->post_fader = true; },
      [](Strip& x) { x.comp_key.reset(); },
      [](Strip& x) { x.send_of = StripId{10}; },
      [](Strip& x) { x.automix->weight_db = 0; },
      [](Strip& x) { x.send_tap = tap::AfterInsert{2}; },
      [](Strip& x) { x.takes = SendKind::Pre; },
      [](Strip& x) { x.template_.reset(); },
      [](Strip& x) { x.edits = 6; },
      [](Strip& x) { x.group->slots[4] = true; },
      [](Strip& x) { x.groups.pop_back(); },
  };
  // This counts the list above, not the members of Strip: a new field needs an entry there and a
  // higher number here, and nothing in this line notices if both are forgotten.
  static_assert(std::size(changes) == 32);
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh copy each time keeps the changes from adding up, so a failure points at a single
    // field.
    Strip changed = s;
    changes[i](changed);
    EXPECT_NE(changed, s) << "change " << i;
  }
  // NaN is not equal to itself, so a strip with a NaN fader differs even from its own copy. Code
  // that compares strips to detect a change would see one every time.
  Strip nan = s;
  nan.fader_db = std::numeric_limits<float>::quiet_NaN();
  const Strip nan_copy = nan;
  EXPECT_NE(nan, nan_copy);
}

TEST(Strip, FaderLast) {
  using S = Stage;
  // With Gate twice and no Fader, the first six stages stay and Inserts, the seventh, gives its
  // place to the fader. With two Faders only five other stages remain, so the last two places are
  // both Fader. Repeated stages are kept, since fader_last only moves the fader and does not
  // repair an order.
  const struct {
    Order in;
    Order want;
  } cases[] = {
      {kDefaultOrder, kDefaultOrder},
      {{S::Fader, S::Sat, S::DeEsser, S::Comp, S::Eq, S::Gate, S::Inserts},
       {S::Sat, S::DeEsser, S::Comp, S::Eq, S::Gate, S::Inserts, S::Fader}},
      {{S::Gate, S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Inserts},
       {S::Gate, S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Fader}},
      {{S::Fader, S::Gate, S::Eq, S::Fader, S::Comp, S::DeEsser, S::Sat},
       {S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Fader, S::Fader}},
      {{S::Fader, S::Fader, S::Fader, S::Fader, S::Fader, S::Fader, S::Fader},
       {S::Fader, S::Fader, S::Fader, S::Fader, S::Fader, S::Fader, S::Fader}},
  };
  for (const auto& c : cases) EXPECT_EQ(fader_last(c.in), c.want) << serde::to_debug(c.in);
}

TEST(Strip, CopyStageKeepsTheTargetsListenSwitch) {
  Strip source = full_strip();
  // All four listen switches are on in the source, so one that leaked into the target, where they
  // are off, would show.
  source.section.gate.key_listen = true;
  source.section.gate.threshold_db = -50;
  source.section.gate.mode = strip_dsp::params::GateMode::Ducker;
  source.section.sat.on = true;
  source.section.sat.amount_pct = 80;
  source.section.eq.listen = 3;
  source.section.comp.listen = true;
  source.section.deess.listen = true;

  Strip target = test::json<Strip>(kMinimal);
  const Strip before = target;
  copy_stage(target, source, Stage::Gate);
  EXPECT_FALSE(target.section.gate.key_listen);
  // The expected gate is the source's whole section with just the switch turned off, so a gate
  // setting that was not copied fails the comparison.
  auto gate = source.section.gate;
  gate.key_listen = false;
  EXPECT_EQ(target.section.gate, gate);
  // Copying one stage must not touch its neighbours.
  EXPECT_EQ(target.section.eq, before.section.eq);

  for (const Stage st : {Stage::Inserts, Stage::Fader}) {
    Strip t = before;
    copy_stage(t, source, st);
    EXPECT_EQ(t, before);
  }
  // The four copies below build up in one strip, so a later one that disturbed the listen switches
  // checked at the end would be seen.
  Strip t = before;
  copy_stage(t, source, Stage::Sat);
  EXPECT_EQ(t.section.sat, source.section.sat);
  copy_stage(t, source, Stage::Eq);
  EXPECT_FALSE(t.section.eq.listen);
  EXPECT_EQ(t.section.eq.bands, source.section.eq.bands);
  copy_stage(t, source, Stage::Comp);
  copy_stage(t, source, Stage::DeEsser);
  EXPECT_FALSE(t.section.comp.listen);
  EXPECT_FALSE(t.section.deess.listen);
  EXPECT_EQ(t.section.comp.threshold_db, source.section.comp.threshold_db);
  // Order and name belong to the strip and not to a stage, so they outlast all four copies.
  EXPECT_EQ(t.order, before.order);
  EXPECT_EQ(t.name, before.name);
}

}  // namespace
}  // namespace proto
