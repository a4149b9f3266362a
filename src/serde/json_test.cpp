// The wire notation: what is written, what is read, and the refusal texts clients see.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "src/port/bit.hpp"
#include "src/serde/test_types.hpp"

namespace {

using toy::Example;
using toy::Kitchen;
using toy::Mode;
using toy::Msg;
using toy::Route;
using toy::Window;

// The shared sample leaves `pan`, `mode` and `empty` untouched, so any test that writes it also
// checks how defaults come out: null, "Auto" and []. Changing a value here changes the exact text
// expected in WritesCompactOneLine.
Example choir() {
  Example e;
  e.name = "Choir";
  e.gain_db = -3.5f;
  e.ids = {4, 7};
  e.route = toy::route::Strip{{12}};
  e.window = Window{10, 20};
  e.pair = {1, "two"};
  return e;
}

// Turns a read into one comparable string: the error text on failure, or the marker "(read)" when
// the input was accepted. A table row that wrongly parses therefore fails with a visible "(read)",
// and a test may also expect the marker to assert acceptance.
template <class T>
std::string refusal(std::string_view json) {
  auto r = serde::from_json<T>(json);
  if (r) return "(read)";
  return r.error();
}

TEST(Json, WritesCompactOneLine) {
  // The whole line is compared, so field order, the absence of spaces and explicit nulls are all
  // part of the contract. The strip wrapper vanishes on the wire: Strip{{12}} becomes
  // {"Strip":12}, not a nested object.
  EXPECT_EQ(serde::to_json(choir()),
            R"({"name":"Choir","gain_db":-3.5,"ids":[4,7],"pan":null,"mode":"Auto",)"
            R"("route":{"Strip":12},"window":{"x":10,"y":20},"pair":[1,"two"],"empty":[]})");
  // The payload decides the variant's shape. An empty list still needs its object, two or more
  // unnamed values become an array, and a variant with no payload is a bare string.
  EXPECT_EQ(serde::to_json(Msg{toy::msg::Batch{}}), R"({"Batch":[]})");
  EXPECT_EQ(serde::to_json(Msg{toy::msg::Limit{0, {1, 2}}}), R"({"Limit":[0,{"x":1,"y":2}]})");
  EXPECT_EQ(serde::to_json(Msg{toy::msg::Stop{}}), R"("Stop")");
  EXPECT_EQ(serde::to_json(Route{toy::route::Port{"in", 3}}), R"({"Port":["in",3]})");
}

TEST(Json, WritesEveryKind) {
  Kitchen k;
  k.i8 = -128;
  // The largest u64 must keep all its digits; passing it through a double would round it to
  // 18446744073709551616.
  k.u64 = 18446744073709551615u;
  // A float is written with the shortest digits for its own width. Widened to double first, 0.1f
  // would come out as 0.10000000149011612.
  k.f32 = 0.1f;
  k.f64 = 1e-7;
  k.letter = U'é';
  k.text = "a\"b\\c\n\t\x01";
  k.by_name = {{"k", 1}};
  // JSON object keys must be strings, so the integer key 5 is written as "5". The map below has a
  // wrapped id as its key and goes out as an array of [key, value] pairs instead.
  k.by_id = {{5, "x"}};
  k.keyed = {{{12}, Mode::Manual}};
  k.block = std::nullopt;
  // The trailing underscore stays in C++, where `float` is a keyword; the wire key is plain
  // "float".
  k.float_ = true;
  const std::string j = serde::to_json(k);
  // Fragments are searched for rather than the whole line compared. Those that span several fields
  // and their commas still pin the order of neighbours.
  EXPECT_NE(j.find(R"("i8":-128,)"), std::string::npos);
  EXPECT_NE(j.find(R"("u64":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(j.find(R"("f32":0.1,"f64":1e-7,)"), std::string::npos);
  EXPECT_NE(j.find(R"("letter":"é","text":"a\"b\\c\n\t\u0001")"), std::string::npos);
  EXPECT_NE(j.find(R"("by_name":{"k":1},"by_id":{"5":"x"},"keyed":[[12,"Manual"]],)"),
            std::string::npos);
  EXPECT_NE(j.find(R"("block":null,"gain":0.0,"nothing":null,)"), std::string::npos);
  // The closing brace in the fragment matters: it shows that nothing comes after `tempo` while
  // `follows` is false.
  EXPECT_NE(j.find(R"("float":true,"tempo":0.0})"), std::string::npos) << j;
  EXPECT_EQ(j.find("follows"), std::string::npos);  // written only when true
  k.follows = true;
  EXPECT_NE(serde::to_json(k).find(R"("follows":true)"), std::string::npos);
}

// The hook lambda captures nothing, so its tally has to live outside the test body. The test
// resets it before installing the hook.
int nonfinite_seen = 0;

// A float that is not finite has no number on the wire: it goes out as null, reported, and a
// reader refuses the line where a number is due, so the fault shows instead of a wrong value.
TEST(Json, NonFiniteFloatsGoOutAsNullAndAreReported) {
  const float inf = std::numeric_limits<float>::infinity();
  Kitchen k;
  k.f32 = -inf;
  k.f64 = std::nan("");
  k.bands[1] = inf;
  Example e = choir();
  e.pan = std::nanf("");
  nonfinite_seen = 0;
  serde::set_nonfinite_hook([](double) { ++nonfinite_seen; });
  const std::string kj = serde::to_json(k);
  const std::string ej = serde::to_json(e);
  // Written while the hook is still installed, so the count below also proves that the file
  // notation reports nothing.
  const std::string text = serde::to_text(k).value();
  // The hook outlives the call that sets it, so it is removed before the checks; otherwise later
  // writes would keep adding to the tally.
  serde::set_nonfinite_hook(nullptr);
  // Three come from the Kitchen (`f32`, `f64`, `bands[1]`) and one from `pan` in the Example. Had
  // to_text reported as well, the count would be 7.
  EXPECT_EQ(nonfinite_seen, 4) << "each one on the wire, an optional one included";
  EXPECT_NE(kj.find(R"("f32":null,"f64":null,)"), std::string::npos) << kj;
  EXPECT_NE(kj.find(R"("bands":[0.0,null,0.0],)"), std::string::npos) << kj;
  EXPECT_NE(ej.find(R"("pan":null,)"), std::string::npos) << ej;

  // Only the first 32 characters are compared, which leaves out the position. `f32` is named
  // because it is the first null the reader meets where a number is due.
  EXPECT_EQ(refusal<Kitchen>(kj).substr(0, 32), "invalid type: null, expected f32");
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"f32":null})", "invalid type: null, expected f32 at line 1 column 11"},
      {R"({"f64":null})", "invalid type: null, expected f64 at line 1 column 11"},
      {R"({"bands":[1,null,2]})", "invalid type: null, expected f32 at line 1 column 16"},
      {R"({"gain":null})", "invalid type: null, expected f32 at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Kitchen>(c.json), c.error) << c.json;
  // An optional float takes null back as absent.
  auto back = serde::from_json<Example>(ej);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pan, std::nullopt);
  // The file notation spells them, and reads them back.
  auto file = serde::from_text<Kitchen>(text);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->f32, -inf);
  // NaN compares unequal even to itself, so it needs isnan where the infinities can use equality.
  EXPECT_TRUE(std::isnan(file->f64));
  EXPECT_EQ(file->bands[1], inf);
}

TEST(Json, ReadsFieldsInAnyOrderSkippingUnknownOnes) {
  // The skipped value is built to mislead a simple bracket counter: it nests arrays and objects,
  // and its string holds an escaped quote followed by a closing brace. Losing track there would
  // end the record before `x` is seen.
  auto r = serde::from_json<Window>(
      R"( { "y" : 2 , "later" : {"a":[1,{"b":null}],"c":"\"}"} , "x":-1 } )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Window{-1, 2}));
  auto e = serde::from_json<Example>(serde::to_json(choir()));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(*e, choir());
}

TEST(Json, MissingFieldsByPolicy) {
  // A required optional reads absent; defaulted fields keep their default or absent-value.
  auto e = serde::from_json<Example>(
      R"({"name":"a","gain_db":1,"ids":[],"mode":"Off","route":"Off","pair":[0,""],"empty":[]})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->pan);
  EXPECT_FALSE(e->window);
  // An empty object gives the defaults declared for reading, 120 for `tempo` and 32 for `block`.
  // These differ from a plainly constructed Kitchen, whose `tempo` is 0.
  auto k = serde::from_json<Kitchen>("{}");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->tempo, 120.0f);
  EXPECT_EQ(k->block, 32u);
  // A key that is present beats the default, even when its value is null or zero. Only a missing
  // key yields 32 or 120.
  auto explicit_none = serde::from_json<Kitchen>(R"({"block":null,"tempo":0})");
  ASSERT_TRUE(explicit_none);
  EXPECT_FALSE(explicit_none->block);
  EXPECT_EQ(explicit_none->tempo, 0.0f);
  // The positional form keeps the record's own defaults for the fields it leaves off.
  auto positional = serde::from_json<Kitchen>("[1]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->i8, 1);
  EXPECT_EQ(positional->tempo, 0.0f);
  auto keyword = serde::from_json<Kitchen>(R"({"float":true})");
  ASSERT_TRUE(keyword);
  EXPECT_TRUE(keyword->float_);
}

struct Case {
  const char* json;
  const char* error;
};

TEST(Json, RefusalTexts) {
  // Columns start at 1 and count what has been consumed, so empty input reports column 0. A bad
  // scalar is reported at its last character: in {"x":1.5,"y":2} the number fills columns 6 to 8,
  // hence column 8. A missing field is reported at the closing brace, and a newline restarts the
  // column count.
  const Case window_cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"x":1})", "missing field `y` at line 1 column 7"},
      {R"({"x":1,"y":2,"x":1})", "duplicate field `x` at line 1 column 17"},
      {R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15"},
      {R"({"x":1,"y":2,})", "trailing comma at line 1 column 14"},
      {R"({"x":1 "y":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"x" 1})", "expected `:` at line 1 column 6"},
      {R"({x:1})", "key must be a string at line 1 column 2"},
      {"[1]", "invalid length 1, expected struct Window with 2 elements at line 1 column 3"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[]", "invalid length 0, expected struct Window with 2 elements at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct Window at line 1 column 1"},
      {R"("w")", "invalid type: string \"w\", expected struct Window at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {R"({"x":t)", "EOF while parsing a value at line 1 column 6"},
      {R"({"x":1.5,"y":2})", "invalid type: floating point `1.5`, expected i32 at line 1 column 8"},
      {R"({"x":2147483648,"y":2})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {R"({"x":01,"y":2})", "invalid number at line 1 column 7"},
      {"{\"x\":1,\n\"y\":true}", "invalid type: boolean `true`, expected i32 at line 2 column 8"},
  };
  for (const auto& c : window_cases) EXPECT_EQ(refusal<Window>(c.json), c.error) << c.json;

  // An enum is either a string or an object with exactly one key. After {"Auto":null the reader
  // wants the closing brace, so the comma at column 13 is refused. Variant names are
  // case-sensitive.
  const Case enum_cases[] = {
      {R"("auto")",
       "unknown variant `auto`, expected one of `Auto`, `Manual`, `Off` at line 1 "
       "column 6"},
      {R"({"Auto":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"Auto":null,"Off":null})", "expected value at line 1 column 13"},
      {"3", "expected value at line 1 column 1"},
  };
  for (const auto& c : enum_cases) EXPECT_EQ(refusal<Mode>(c.json), c.error) << c.json;

  // A bare string only suits a variant without payload, and the refusal names the shape that was
  // due. A short array reports how many elements were found, at its closing bracket.
  const Case route_cases[] = {
      {R"("Strip")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("Port")", "invalid type: unit variant, expected tuple variant at line 1 column 6"},
      {R"("Bus")", "invalid type: unit variant, expected struct variant at line 1 column 5"},
      {R"({"Port":["a"]})",
       "invalid length 1, expected tuple variant Route::Port with 2 elements at line 1 column 13"},
      {R"({"Port":{"a":1}})",
       "invalid type: map, expected tuple variant Route::Port at line 1 column 9"},
      {R"({"Bus":[1]})",
       "invalid length 1, expected struct variant Route::Bus with 3 elements at line 1 column 10"},
      {R"({"Bus":5})",
       "invalid type: integer `5`, expected struct variant Route::Bus at line 1 "
       "column 8"},
      {R"({"Strip":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
  };
  for (const auto& c : route_cases) EXPECT_EQ(refusal<Route>(c.json), c.error) << c.json;

  // Fixed-size arrays and tuples fail differently by direction: too few elements is an invalid
  // length, too many is trailing characters at the first extra one. An integer outside the field's
  // range is an invalid value, but 18446744073709551616 exceeds even u64, is read as floating
  // point and so becomes an invalid type.
  const Case kitchen_cases[] = {
      {R"({"bands":[1,2]})", "invalid length 2, expected an array of length 3 at line 1 column 14"},
      {R"({"bands":[1,2,3,4]})", "trailing characters at line 1 column 17"},
      {R"({"triple":[1,true]})",
       "invalid length 2, expected a tuple of size 3 at line 1 column 18"},
      {R"({"keyed":[[12]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 14"},
      {R"({"keyed":[[12,"Off",1]]})", "trailing characters at line 1 column 21"},
      {R"({"letter":"ab"})",
       "invalid value: string \"ab\", expected a character at line 1 column 14"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {R"({"u8":1e1})", "invalid type: floating point `1e1`, expected u8 at line 1 column 9"},
      {R"({"i8":-129})", "invalid value: integer `-129`, expected i8 at line 1 column 10"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 27"},
      {R"({"f32":1e39})", "number out of range at line 1 column 11"},
      {R"({"f32":"1"})", "invalid type: string \"1\", expected f32 at line 1 column 10"},
      {R"({"text":"a\qb"})", "invalid escape at line 1 column 12"},
      {"{\"text\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string "
       "at line 1 column 11"},
      {R"({"text":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"text\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {R"({"text":"abc)", "EOF while parsing a string at line 1 column 12"},
      {R"({"by_id":{"x":"y"}})", "invalid number at line 1 column 13"},
      {R"({"shared":{"x":1}})", "missing field `y` at line 1 column 17"},
  };
  for (const auto& c : kitchen_cases) EXPECT_EQ(refusal<Kitchen>(c.json), c.error) << c.json;
}

TEST(Json, PositionalForms) {
  auto w = serde::from_json<Window>("[3,4]");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Window{3, 4}));
  // A trailing defaulted field may be left off; an optional one without a default may not.
  auto offer = serde::from_json<Msg>(R"({"Offer":["raise it",[[0,1.5]]]})");
  ASSERT_TRUE(offer) << offer.error();
  const Msg want = toy::msg::Offer{"raise it", {{0, 1.5f}}, std::nullopt};
  EXPECT_EQ(*offer, want);
  // `strip` is the optional in question: two of three elements are refused at the closing bracket.
  // In the object form below it may be missing, because keys show which field was left out.
  EXPECT_EQ(refusal<Msg>(R"({"Slot":[2,5]})"),
            "invalid length 2, expected struct variant Msg::Slot with 3 elements at line 1 "
            "column 13");
  auto slot = serde::from_json<Msg>(R"({"Slot":{"slot":5,"layer":2}})");
  ASSERT_TRUE(slot);
  const Msg want_slot = toy::msg::Slot{2, 5, std::nullopt};
  EXPECT_EQ(*slot, want_slot);
  EXPECT_EQ(refusal<Msg>(R"({"Slot":{"layer":2}})"), "missing field `slot` at line 1 column 19");
  EXPECT_EQ(refusal<Msg>(R"({"Slot":{"layer":2,"slot":1,"extra":[1,{"a":2}]}})"), "(read)");
}

TEST(Json, EnumForms) {
  const Msg stop = toy::msg::Stop{};
  EXPECT_EQ(serde::from_json<Msg>(R"("Stop")").value(), stop);
  EXPECT_EQ(serde::from_json<Msg>(R"( { "Stop" : null } )").value(), stop);
  // A payload-free variant accepts null as its content but not an empty object.
  EXPECT_EQ(refusal<Msg>(R"({"Stop":{}})"), "invalid type: map, expected unit at line 1 column 9");
  // The 48 characters stop after the first listed name, so variants can be added without touching
  // this test, as long as Stop stays first.
  EXPECT_EQ(refusal<Msg>(R"("stop")").substr(0, 48),
            "unknown variant `stop`, expected one of `Stop`, ");
  // A fault deep inside a batch refuses the whole value.
  EXPECT_EQ(refusal<Msg>(R"({"Batch":["Stop",{"Removed":1},{"Nope":1}]})").substr(0, 24),
            "unknown variant `Nope`, ");
  auto nested = serde::from_json<Msg>(R"({"Batch":[{"Batch":["Stop"]},{"Removed":7}]})");
  ASSERT_TRUE(nested) << nested.error();
  // The outer braces build the Batch and the inner ones its list. A batch is itself a Msg, which
  // lets it hold another batch.
  const Msg inner = toy::msg::Batch{{stop}};
  const Msg want_nested = toy::msg::Batch{{inner, Msg{toy::msg::Removed{{7}}}}};
  EXPECT_EQ(*nested, want_nested);
}

TEST(Json, NestingBudgetCountsEveryArrayAndObject) {
  // The record itself takes one level; 127 arrays more make 128, which still reads.
  auto nested = [](int arrays) {
    return R"({"x":1,"y":2,"deep":)" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
  };
  EXPECT_TRUE(serde::from_json<Window>(nested(127)));
  // The prefix up to the colon takes 20 columns, so the 128th opening bracket is at column 148.
  // Together with the record it makes level 129, one above the limit, and the refusal comes at
  // that bracket.
  EXPECT_EQ(refusal<Window>(nested(128)), "recursion limit exceeded at line 1 column 148");
  // Depth is checked on the way down, so hostile nesting ends in an error after the limit instead
  // of using up the stack.
  EXPECT_EQ(refusal<Window>(nested(100000)).substr(0, 24), "recursion limit exceeded");
}

TEST(Json, FloatsReadInTheirOwnWidth) {
  // Shortest f32 texts read back to the same bits, whatever a double would round to.
  for (float f :
       {0.1f, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, -0.0f, 7.038531e-26f}) {
    Kitchen k;
    k.f32 = f;
    auto back = serde::from_json<Kitchen>(serde::to_json(k));
    ASSERT_TRUE(back) << serde::to_json(k);
    // Bits are compared because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(cv::bit_cast<std::uint32_t>(back->f32), cv::bit_cast<std::uint32_t>(f));
  }
  // Too small is not an error, unlike 1e39 for an f32, which is out of range. The value becomes
  // zero and keeps its sign.
  auto tiny = serde::from_json<Kitchen>(R"({"f32":1e-60,"f64":-1e-400})");
  ASSERT_TRUE(tiny) << tiny.error();
  EXPECT_EQ(tiny->f32, 0.0f);
  EXPECT_TRUE(std::signbit(tiny->f64));
  // Integer text is accepted for a float field; the reverse is refused, as 1e1 is for a u8.
  auto integer = serde::from_json<Kitchen>(R"({"f32":5,"f64":-12})");
  ASSERT_TRUE(integer);
  EXPECT_EQ(integer->f32, 5.0f);
  EXPECT_EQ(integer->f64, -12.0);
}

TEST(Json, StringsAndKeys) {
  auto k = serde::from_json<Kitchen>(
      R"({"text":"\u00e9\ud83c\udfb9\/\b\f","letter":"\u00e9","by_id":{"4294967295":"max"}})");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->text, "é🎹/\b\f");
  EXPECT_EQ(k->letter, U'é');
  EXPECT_EQ(k->by_id.at(4294967295u), "max");
  // Text that is not UTF-8 goes out as the replacement character, never as broken JSON.
  Kitchen bad;
  // The literal is split because a hex escape takes every hex digit that follows, and `b` is one.
  bad.text =
      "a\xff"
      "b";
  EXPECT_NE(serde::to_json(bad).find(R"("text":"a�b")"), std::string::npos);
}

TEST(Debug, NamesTypesAndVariants) {
  // Unlike the wire notation, the debug form keeps wrapper type names, so the same value that
  // writes as 12 shows as StripId(12). Optionals appear as Some(...) or None.
  EXPECT_EQ(serde::to_debug(Route{toy::route::Strip{{12}}}), "Strip(StripId(12))");
  EXPECT_EQ(serde::to_debug(Window{1, -2}), "Window { x: 1, y: -2 }");
  EXPECT_EQ(serde::to_debug(Route{toy::route::Port{"in \"a\"", 3}}), R"(Port("in \"a\"", 3))");
  EXPECT_EQ(serde::to_debug(Msg{toy::msg::Slot{2, 5, std::nullopt}}),
            "Slot { layer: 2, slot: 5, strip: None }");
  EXPECT_EQ(serde::to_debug(toy::Nothing{}), "Nothing");
  EXPECT_EQ(serde::to_debug(std::vector<std::optional<toy::StripId>>{toy::StripId{3}, {}}),
            "[Some(StripId(3)), None]");
}

}  // namespace
