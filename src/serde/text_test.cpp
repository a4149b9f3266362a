// The text notation of files: exact layouts, escapes, and what the reader accepts.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "src/serde/test_types.hpp"

namespace {

using toy::Example;
using toy::Kitchen;
using toy::Msg;
using toy::Route;
using toy::Window;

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

constexpr const char* kChoirPretty = R"((
    name: "Choir",
    gain_db: -3.5,
    ids: [
        4,
        7,
    ],
    pan: None,
    mode: Auto,
    route: Strip(12),
    window: Some((
        x: 10,
        y: 20,
    )),
    pair: (1, "two"),
    empty: [],
))";

template <class T>
std::string refusal(std::string_view text) {
  auto r = serde::from_text<T>(text);
  if (r) return "(read)";
  return r.error();
}

TEST(Text, PrettyAndCompactLayoutsByteForByte) {
  const std::string file = "// Corvalune protocol 223\n" + serde::to_text(choir()).value();
  EXPECT_EQ(file, std::string("// Corvalune protocol 223\n") + kChoirPretty);
  EXPECT_EQ(serde::to_text(choir(), serde::Layout::Compact).value(),
            R"((name:"Choir",gain_db:-3.5,ids:[4,7],pan:None,mode:Auto,route:Strip(12),)"
            R"(window:Some((x:10,y:20)),pair:(1,"two"),empty:[]))");
  // The header is a comment: the file reads back as the value.
  auto back = serde::from_text<Example>(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, choir());
}

TEST(Text, RecordsInListsAndStructVariantsLayThemselvesOut) {
  const Msg batch = toy::msg::Batch{{Msg{toy::msg::Slot{2, 5, toy::StripId{9}}},
                                     Msg{toy::msg::Limit{1, {3, 4}}}, Msg{toy::msg::Stop{}}}};
  EXPECT_EQ(serde::to_text(batch).value(), R"(Batch([
    Slot(
        layer: 2,
        slot: 5,
        strip: Some(9),
    ),
    Limit(1, (
        x: 3,
        y: 4,
    )),
    Stop,
]))");
  EXPECT_EQ(serde::to_text(batch, serde::Layout::Compact).value(),
            "Batch([Slot(layer:2,slot:5,strip:Some(9)),Limit(1,(x:3,y:4)),Stop])");
  Kitchen k;
  k.by_name = {{"a", 1}, {"b", 2}};
  k.keyed = {{{3}, toy::Mode::Off}};
  const std::string t = serde::to_text(k).value();
  EXPECT_NE(t.find("    by_name: {\n        \"a\": 1,\n        \"b\": 2,\n    },\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("    keyed: [\n        (3, Off),\n    ],\n"), std::string::npos);
  EXPECT_NE(t.find("    gain: (0.0),\n    nothing: (),\n"), std::string::npos);
  EXPECT_NE(t.find("    float: false,\n"), std::string::npos);
}

TEST(Text, Escapes) {
  struct Esc {
    const char* in;
    const char* out;
  };
  const Esc cases[] = {
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {"it's", R"("it\'s")"},
      {"back\\slash\ttab\r", R"("back\\slash\ttab\r")"},
      {"e\xCC\x81", R"("e\u{301}")"},  // combining acute: grapheme extend
      {"no\xC2\xA0"
       "break",
       R"("no\u{a0}break")"},             // no-break space
      {"\xE2\x80\xA8", R"("\u{2028}")"},  // line separator
      {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero width space: format
      {"\xEE\x80\x80", R"("\u{e000}")"},  // private use
      {"\x7f\x01", R"("\u{7f}\u{1}")"},
      {"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x8E\xB9",
       "\"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x8E\xB9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serde::to_text(std::string(c.in)).value(), c.out) << c.in;
    auto back = serde::from_text<std::string>(c.out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.in);
  }
  EXPECT_EQ(serde::to_text(std::string("a\0b", 3)).value(), R"("a\0b")");
  EXPECT_EQ(serde::to_text(U'\'').value(), R"('\'')");
  EXPECT_EQ(serde::to_text(U'\x301').value(), R"('\u{301}')");
}

TEST(Text, ReaderAcceptsTheWiderNotation) {
  const char* text = R"(
    #![enable(implicit_some)]
    // a later build's file
    Example /* a /* nested */ comment */ (
        pair: (1, "two",),
        empty: [],
        name: r#"Ch"oir"#,
        r#ids: [0x4, 0b111, 0o0, 1_000u32,],
        unknown: Later(a: [1, 2], b: {"k": (x: 1.5e3, y: 'c')}, c: b"bytes", d: br"raw"),
        gain_db: -3.5f32,
        pan: 0.25,
        mode: Auto,
        route: Strip(12),
        window: (y: 20, x: 10,),
    ) // trailing comment
  )";
  auto r = serde::from_text<Example>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Ch\"oir");
  EXPECT_EQ(r->ids, (std::vector<std::uint32_t>{4, 7, 0, 1000}));
  EXPECT_EQ(r->pan, 0.25f);
  EXPECT_EQ(r->window, (Window{10, 20}));
  EXPECT_EQ(r->gain_db, -3.5f);

  // The notation's white space set, CR LF line ends included.
  auto ws = serde::from_text<Window>("(\r\n\x0bx\xE2\x80\xA8:\xC2\x85 1,\xE2\x80\x8E y: 2\f)");
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ(*ws, (Window{1, 2}));
  auto reals = serde::from_text<Kitchen>("(f32: -inf, f64: 5, tempo: NaN, u8: +7, i8: -0x80)");
  ASSERT_TRUE(reals) << reals.error();
  EXPECT_EQ(reals->f32, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(reals->f64, 5.0);
  EXPECT_TRUE(std::isnan(reals->tempo));
  EXPECT_EQ(reals->u8, 7);
  EXPECT_EQ(reals->i8, -128);
  auto absent = serde::from_text<Kitchen>("()");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->tempo, 120.0f);
}

TEST(Text, Extensions) {
  auto unwrap = serde::from_text<Kitchen>("#![enable(unwrap_newtypes)] (gain: 1.5)");
  ASSERT_TRUE(unwrap) << unwrap.error();
  EXPECT_EQ(unwrap->gain.db, 1.5f);
  EXPECT_EQ(refusal<Kitchen>("(gain: 1.5)"), "1:8: expected `(`");

  auto variant = serde::from_text<Route>("#![enable(unwrap_variant_newtypes)] Win(y: 2, x: 1)");
  ASSERT_TRUE(variant) << variant.error();
  const Route want = toy::route::Win{{1, 2}};
  EXPECT_EQ(*variant, want);
  const auto wrapped = serde::from_text<Route>("Win((x: 1, y: 2))");
  ASSERT_TRUE(wrapped) << wrapped.error();
  EXPECT_EQ(*wrapped, *variant);

  EXPECT_EQ(refusal<Window>("#![enable(explicit_struct_names)] (x: 1, y: 2)"),
            "1:35: expected the record name `Window`");
  EXPECT_EQ(refusal<Window>("#![enable(EXPLICIT_STRUCT_NAMES)] Window(x: 1, y: 2)"), "(read)");
  EXPECT_EQ(refusal<Example>("#![enable(nothing)] ()"), "1:11: unknown extension `nothing`");
}

TEST(Text, RefusalsCarryTheirPosition) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"(x: 1, y: 2) (x: 1, y: 2)", "1:14: trailing characters after the value"},
      {"(x: 1, y: 2) /* open /* nested */", "1:14: unclosed block comment"},
      {"(\n  x: 1,\n  x: 1,\n  y: 2)", "3:3: Unexpected duplicate field named `x` in `Window`"},
      {"(x: 1)", "1:7: missing field `y` in `Window`"},
      {"Door(x: 1, y: 2)", "1:1: expected the record `Window`, found `Door`"},
      {"(x: 1 y: 2)", "1:7: expected `,` or `)`"},
      {"(x: 1.5, y: 2)", "1:5: expected an integer (i32), found a real"},
      {"(x: 2147483648, y: 2)", "1:5: integer `2147483648` is out of range for i32"},
      {"(x 1, y: 2)", "1:4: expected `:`"},
      {"", "1:1: unexpected end of text: expected a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Window>(c.text), c.error) << c.text;

  EXPECT_EQ(refusal<toy::Mode>("Sideways"),
            "1:9: unknown variant `Sideways`, expected one of `Auto`, `Manual`, `Off`");
  EXPECT_EQ(refusal<Route>("Strip"), "1:6: invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(refusal<Kitchen>("(bands: (1.0, 2.0))"),
            "1:19: invalid length 2, expected an array of length 3");
  EXPECT_EQ(refusal<Kitchen>("(bands: (1, 2, 3, 4))"), "1:19: expected `)`: too many elements");
  EXPECT_EQ(refusal<Kitchen>(R"((text: "\q"))"), "1:9: unknown escape");
  EXPECT_EQ(refusal<Kitchen>(R"((text: "\x80"))"), "1:9: \\x escape above 7F in text");
  EXPECT_EQ(refusal<Kitchen>(R"((text: "\u{d800}"))"), "1:9: \\u escape is not a code point");
  EXPECT_EQ(refusal<Kitchen>(R"((text: "open))"), "1:8: unterminated text");
  EXPECT_EQ(refusal<Kitchen>("(block: 5)"), "1:9: expected `None` or `Some(`");
  EXPECT_EQ(refusal<Kitchen>("(letter: 'ab')"), "1:10: expected exactly one character");
  EXPECT_EQ(refusal<Kitchen>("(u8: 1u9)"), "1:7: unknown integer suffix");
}

TEST(Text, NestingLimitIsOneHundredTwentyEight) {
  // The record is one level; 127 lists more make 128, which read, and one more is refused.
  auto nested = [](int lists) {
    return "(x: 1, y: 2, deep: " + std::string(static_cast<std::size_t>(lists), '[') +
           std::string(static_cast<std::size_t>(lists), ']') + ")";
  };
  EXPECT_EQ(refusal<Window>(nested(127)), "(read)");
  EXPECT_EQ(refusal<Window>(nested(128)), "1:147: nesting deeper than 128 levels");
  EXPECT_EQ(refusal<Window>(nested(100000)), "1:147: nesting deeper than 128 levels");

  // The writer holds the same limit, never writing what can't be read. A batch is two
  // levels (the variant's parentheses and the list), so 64 of them make 128, and one list
  // around them 129.
  Msg deep = toy::msg::Stop{};
  for (int i = 0; i < 64; ++i) deep = Msg{toy::msg::Batch{{deep}}};
  for (const auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    const auto ok = serde::to_text(deep, layout);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(serde::from_text<Msg>(*ok).value(), deep);
    const std::vector<Msg> deeper{deep};
    EXPECT_EQ(serde::to_text(deeper, layout).error(), "nesting deeper than 128 levels");
    EXPECT_TRUE(
        refusal<std::vector<Msg>>("[" + *ok + "]").ends_with(": nesting deeper than 128 levels"));
  }
  // The wire holds the same budget: what the file form reads, JSON reads too, and one level
  // more is refused there as well.
  EXPECT_EQ(serde::from_json<Msg>(serde::to_json(deep)).value(), deep);
  EXPECT_EQ(
      serde::from_json<std::vector<Msg>>("[" + serde::to_json(deep) + "]").error().substr(0, 24),
      "recursion limit exceeded");
}

}  // namespace
