/*
 * Checks the decoder and the message builders against literal bytes, mostly through tables of
 * input and expected tokens or failure text. The helpers make the input: body lays out a
 * definition, definition16 and definition32 put a length header before it, and escaped turns the
 * result into wire form. feed passes everything to a fresh Decoder in one read, while feed_chunks
 * cuts the same bytes into several, so that the two results can be compared. Tests about state
 * that lasts between reads drive a Decoder directly.
 */
#include "src/engine/preamp/native.hpp"

#include <gtest/gtest.h>

#include <random>

namespace engine::preamp::native {
namespace {

using B = Bytes;

// What the console puts on the wire for already de-escaped bytes.
B escaped(const B& raw) {
  // Only for data: a channel selection DF D1 put through here would become DF DE D1 and arrive as
  // two plain bytes.
  B out;
  for (const auto b : raw) {
    out.push_back(b);
    if (b == 0xDF) out.push_back(0xDE);
  }
  return out;
}

B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An empty failure means that every read succeeded. After a failure, tokens still holds what
// earlier reads gave.
struct Fed {
  std::vector<Token> tokens;
  std::string failure;
};

// The cuts are end offsets in ascending order, and a last read takes the remainder: five bytes
// with cuts 2 and 3 are fed as 0 to 2, 2 to 3 and 3 to 5.
Fed feed_chunks(const B& bytes, const std::vector<std::size_t>& cuts) {
  Decoder d;
  Fed f;
  std::size_t at = 0;
  // Stops at the first failure, so the text reported is that of the read that failed first.
  for (std::size_t i = 0; i <= cuts.size() && f.failure.empty(); ++i) {
    const auto end = i < cuts.size() ? std::min(cuts[i], bytes.size()) : bytes.size();
    // A cut behind the current position is passed over, as end - at would wrap; a repeated cut
    // just gives an empty read.
    if (end < at) continue;
    auto r = d.feed({bytes.data() + at, end - at}, f.tokens);
    if (!r) f.failure = r.error();
    at = end;
  }
  return f;
}

Fed feed(const B& bytes) { return feed_chunks(bytes, {}); }

TEST(NativeStream, EscapesAndChannels) {
  struct Case {
    const char* what;
    std::vector<B> reads;
    B pending;
    bool channel_known;
    int channel;
  };
  // DF first in the pending bytes opens a definition whose body has not arrived, so the
  // de-escaped bytes stay visible in `pending`.
  const std::vector<Case> cases = {
      {"doubled escape after a channel", {{0xDF, 0xD1, 0xDF, 0xDF, 0x05}}, {0xDF, 0xDF, 0x05}, true, 1},
      {"doubled escape before a channel", {{0xDF, 0xDF, 0x05}}, {0xDF, 0x05}, false, 0},
      {"DF DE is one DF", {{0xDF, 0xDE}}, {0xDF}, false, 0},
      {"DF DF DE is two", {{0xDF, 0xDF, 0xDE}}, {0xDF, 0xDF}, false, 0},
      {"DF D3 selects channel 3", {{0xDF, 0xD3}}, {}, true, 3},
      {"escape split over reads", {{0xDF}, {0xD1}}, {}, true, 1},
      {"last selection wins", {{0xDF, 0xD0, 0xDF, 0xDD}}, {}, true, 13},
  };
  for (const auto& c : cases) {
    Decoder d;
    std::vector<Token> out;
    // The reads of a case share one decoder, which is what lets the split escape find its second
    // half.
    for (const auto& r : c.reads) ASSERT_TRUE(d.feed(r, out)) << c.what;
    // No token may come out: DF DF 05 waits for a body of 0xDF05 bytes, and DF 05 still lacks a
    // length byte.
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_EQ(B(d.pending().begin(), d.pending().end()), c.pending) << c.what;
    EXPECT_EQ(d.channel_known(), c.channel_known) << c.what;
    EXPECT_EQ(d.channel(), c.channel) << c.what;
  }
}

TEST(NativeStream, Tokens) {
  using token::End, token::Select, token::Skip;
  using V = token::Value;
  struct Case {
    B bytes;
    std::vector<Token> tokens;
    std::string failure;
  };
  // Node 0 is expected wherever no D7 came before the value. By hand: FF FE is -2 in 16 bits, 9C
  // 40 is 40000, and 3F C0 00 00 is 1.5. Of the two refused floats, 7F 80 00 00 is infinity and FF
  // C0 00 01 is a NaN.
  const std::vector<Case> cases = {
      {{0x05, 0x3F}, {V{0, 5}, V{0, 63}}, ""},
      {{0x40, 0x7F, 0xD8, 0xDA, 0xDD}, {Skip{}, Skip{}, Skip{}, Skip{}, Skip{}}, ""},
      {{0xD2, 1, 2, 0xD9, 9}, {Skip{}, Skip{}}, ""},
      {{0x81, 'a', 'b', 0xC0, 'x', 0xD0}, {V{0, "ab"}, V{0, "x"}, V{0, ""}}, ""},
      {{0xD1, 0x01, 'h', 'i'}, {V{0, "hi"}}, ""},
      {{0x82, 0xFF, 'a', 'b'}, {V{0, "\xEF\xBF\xBD" "ab"}}, ""},
      {{0xD3, 0xFF, 0xFE, 0xD4, 0x00, 0x00, 0x9C, 0x40}, {V{0, -2}, V{0, 40000}}, ""},
      {{0xD5, 0x3F, 0xC0, 0, 0, 0xD6, 0xC0, 0x40, 0, 0}, {V{0, 1.5f}, V{0, -3.0f}}, ""},
      {{0xD7, 0, 0, 0, 7, 0x01, 0xDE}, {Select{7}, V{7, 1}, End{}}, ""},
      {{0x01, 0xE0}, {}, "an unknown token 0xe0"},
      {{0xFF}, {}, "an unknown token 0xff"},
      {{0xD5, 0x7F, 0x80, 0, 0}, {}, "a value that isn't a number"},
      {{0xD6, 0xFF, 0xC0, 0, 1}, {}, "a value that isn't a number"},
  };
  for (const auto& c : cases) {
    const auto f = feed(c.bytes);
    EXPECT_EQ(f.failure, c.failure);
    // Failing cases expect no tokens at all: in 01 E0 the value 1 is decoded first and then taken
    // back by feed.
    EXPECT_EQ(f.tokens, c.tokens) << c.failure;
  }
}

TEST(NativeStream, IncompleteTokensWait) {
  Decoder d;
  std::vector<Token> out;
  // Three of the four operand bytes; the 2 fed next completes 00 00 01 02, which is 258.
  ASSERT_TRUE(d.feed(B{0xD4, 0, 0, 1}, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(d.feed(B{2}, out));
  EXPECT_EQ(out, (std::vector<Token>{token::Value{0, 258}}));
  // feed appends, so the earlier value has to go before the next comparison.
  out.clear();
  ASSERT_TRUE(d.feed(B{0xD1}, out));  // the length byte not yet here
  // A length byte of 0 stands for one byte of text, so the token is still incomplete.
  ASSERT_TRUE(d.feed(B{0x00}, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(d.feed(B{'z'}, out));
  EXPECT_EQ(out, (std::vector<Token>{token::Value{0, "z"}}));
  // The node selected in one read carries into the next.
  out.clear();
  ASSERT_TRUE(d.feed(B{0xD7, 0, 0, 0, 9}, out));
  ASSERT_TRUE(d.feed(B{0x02}, out));
  EXPECT_EQ(out.back(), Token(token::Value{9, 2}));
}

// Writes the integers big-endian by hand, so a mistake in the decoder's own read helpers can't
// cancel itself out here. Both texts must stay within 255 bytes, because their sizes are cut to
// one byte.
B body(std::uint32_t parent, std::uint32_t hash, std::uint16_t index, const std::string& name,
       const std::string& long_name, std::uint16_t flags, const B& data) {
  B b;
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(parent >> s));
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(hash >> s));
  b.push_back(static_cast<std::uint8_t>(index >> 8));
  b.push_back(static_cast<std::uint8_t>(index));
  b.push_back(static_cast<std::uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<std::uint8_t>(long_name.size()));
  b.insert(b.end(), long_name.begin(), long_name.end());
  b.push_back(static_cast<std::uint8_t>(flags >> 8));
  b.push_back(static_cast<std::uint8_t>(flags));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The body must not be empty: a zero length here would be read as the sign of the 4-byte form.
B definition16(const B& body) {
  return cat({{0xDF, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())},
              body});
}

// The first two zeros select the 4-byte length. Its upper half is fixed at zero, so this too
// carries at most 65535 bytes.
B definition32(const B& body) {
  return cat({{0xDF, 0, 0, 0, 0, static_cast<std::uint8_t>(body.size() >> 8),
               static_cast<std::uint8_t>(body.size())},
              body});
}

TEST(NativeStream, Definitions) {
  // Float: min −3.0, max 45.5, steps 0; Int −10..10.
  const B float_data{0xC0, 0x40, 0, 0, 0x42, 0x36, 0, 0, 0, 0, 0, 0};
  // FF FF FF F6 is -10 in two's complement.
  const B int_data{0xFF, 0xFF, 0xFF, 0xF6, 0, 0, 0, 10};
  struct Case {
    const char* what;
    B raw;
    std::string failure;
    Kind kind;
    std::string name;
  };
  // The flags carry the type in bits 4 to 7, so 0x0020 is type 2 and 0x00F0 is type 15. The two
  // short cases miss by a single byte: 11 data bytes and the flags make 13 where a float needs 14,
  // and 7 make 9 where an int needs 10.
  const std::vector<Case> cases = {
      {"float", definition16(body(1, 2, 3, "g", "Gain", 0x0010, float_data)), "",
       kind::Float{-3.0f, 45.5f, 0}, "g"},
      {"float type 2, extra bytes ignored",
       definition16(body(1, 2, 3, "g", "", 0x0020, cat({float_data, {9, 9}}))), "",
       kind::Float{-3.0f, 45.5f, 0}, "g"},
      {"int", definition16(body(1, 2, 0, "n", "", 0x0040, int_data)), "", kind::Int{-10, 10}, "n"},
      {"node", definition16(body(0, 2, 0, "io", "", 0x0000, {})), "", kind::Node{}, "io"},
      {"enum", definition16(body(0, 2, 0, "e", "", 0x0050, {})), "", kind::Enum{}, "e"},
      {"str", definition16(body(0, 2, 0, "s", "", 0x0070, {})), "", kind::Str{}, "s"},
      {"other types", definition16(body(0, 2, 0, "o", "", 0x00F0, {})), "", kind::Other{}, "o"},
      {"invalid name bytes", definition16(body(0, 2, 0, "a\xFF", "", 0x0000, {})), "",
       kind::Node{}, "a\xEF\xBF\xBD"},
      {"4-byte length", definition32(body(0, 2, 0, "x", "", 0, {})), "", kind::Node{}, "x"},
      {"float too short", definition16(body(1, 2, 3, "g", "", 0x0010, B(11, 0))),
       "a definition that doesn't parse", {}, ""},
      {"int too short", definition16(body(1, 2, 3, "g", "", 0x0040, B(7, 0))),
       "a definition that doesn't parse", {}, ""},
      {"11 bytes, no long-name length", definition16(B{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
       "a definition that doesn't parse", {}, ""},
      {"10 bytes", definition16(B(10, 1)), "a definition that doesn't parse", {}, ""},
      {"name longer than the body", definition16(B{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 5, 'a'}),
       "a definition that doesn't parse", {}, ""},
      {"no flags", definition16(B{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1}),
       "a definition that doesn't parse", {}, ""},
      {"empty 4-byte length", B{0xDF, 0, 0, 0, 0, 0, 0}, "a definition that doesn't parse", {}, ""},
      {"65537 bytes", B{0xDF, 0, 0, 0, 1, 0, 1}, "a definition of 65537 bytes", {}, ""},
  };
  for (const auto& c : cases) {
    // The opening 0xDF is escaped as well, since it has to reach the parser as data and not as an
    // escape.
    const auto f = feed(escaped(c.raw));
    EXPECT_EQ(f.failure, c.failure) << c.what;
    if (!c.failure.empty()) continue;
    // Exactly one token also shows that the two extra 9 bytes were consumed with the body; left
    // over, they would decode as values.
    ASSERT_EQ(f.tokens.size(), 1u) << c.what;
    const auto& d = std::get<token::Definition>(f.tokens[0]);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.name, c.name) << c.what;
    EXPECT_EQ(d.hash, 2u) << c.what;
  }
  // 65 536 announced: no failure, the body is waited for.
  Decoder d;
  std::vector<Token> out;
  // The limit itself is allowed, while the table's 65537 fails as soon as its length is read.
  EXPECT_TRUE(d.feed(escaped(B{0xDF, 0, 0, 0, 1, 0, 0}), out));
  EXPECT_TRUE(out.empty());
  // If the decoder weren't waiting for the body, each of these bytes would come out as the value
  // 1.
  EXPECT_TRUE(d.feed(B(1000, 0x01), out));
  EXPECT_TRUE(out.empty());
}

TEST(NativeStream, FailureDropsTheRead) {
  Decoder d;
  std::vector<Token> out{token::End{}};
  // Two values decode before 0xE5 fails, and both must be gone afterwards.
  EXPECT_FALSE(d.feed(B{0x01, 0x02, 0xE5}, out));
  EXPECT_EQ(out, (std::vector<Token>{token::End{}}));  // what was there before stays
}

TEST(NativeStream, AnyChunkingGivesTheSameResult) {
  // A fixed seed gives the same cuts on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // The hash contains a 0xDF and the definition opens with one, so some cuts fall between a 0xDF
  // and its 0xDE.
  const B good = escaped(cat({{0xD7, 0, 0, 0xDF, 1, 0x05, 0xD3, 0x12, 0x34},
                              definition16(body(1, 2, 3, "gain", "Gain", 0x0010,
                                                 {0xC0, 0x40, 0, 0, 0x42, 0x36, 0, 0, 0, 0, 0, 0})),
                              {0x81, 'o', 'k', 0xD5, 0x3F, 0xC0, 0, 0, 0xDE}}));
  // The added value 1 and NaN contain no 0xDF, so they can follow the escaped bytes as they are.
  const B bad = cat({good, {0x01, 0xD5, 0x7F, 0xC0, 0, 0}});
  for (const auto* bytes : {&good, &bad}) {
    const auto whole = feed(*bytes);
    // A cut after every byte, the finest split there is.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < bytes->size(); ++i) every.push_back(i);
    const auto single = feed_chunks(*bytes, every);
    EXPECT_EQ(single.failure, whole.failure);
    // Tokens are compared only on success. When a read fails, a single read loses everything,
    // while smaller reads keep what came before the failing one, so only the failure text has to
    // agree.
    if (whole.failure.empty()) {
      EXPECT_EQ(single.tokens, whole.tokens);
    }
    for (int round = 0; round < 200; ++round) {
      // Each position becomes a cut with a chance of one in four, giving reads of mixed length.
      std::vector<std::size_t> cuts;
      for (std::size_t i = 1; i < bytes->size(); ++i)
        if (rng() % 4 == 0) cuts.push_back(i);
      const auto chunked = feed_chunks(*bytes, cuts);
      EXPECT_EQ(chunked.failure, whole.failure);
      if (whole.failure.empty()) {
        EXPECT_EQ(chunked.tokens, whole.tokens);
      }
    }
  }
}

TEST(NativeMessages, Encodings) {
  // Takes the last n bytes, leaving out the D7 and the hash in front of the payload.
  const auto tail = [](const B& b, std::size_t n) { return B(b.end() - static_cast<long>(n), b.end()); };
  // 63 and 64 lie on either side of the limit of the one-byte form, and -1 shows that negative
  // numbers don't use it.
  EXPECT_EQ(tail(set_int(1, 63), 1), (B{0x3F}));
  EXPECT_EQ(tail(set_int(1, 64), 3), (B{0xD3, 0x00, 0x40}));
  EXPECT_EQ(tail(set_int(1, -1), 3), (B{0xD3, 0xFF, 0xFF}));
  EXPECT_EQ(tail(set_int(1, 40000), 5), (B{0xD4, 0x00, 0x00, 0x9C, 0x40}));
  EXPECT_EQ(set_int(0x01020304, 0), (B{0xD7, 1, 2, 3, 4, 0}));
  // A 0xDF in the hash or in a float's bytes goes out as 0xDF 0xDE.
  EXPECT_EQ(data_request(0xAADF0001), (B{0xD7, 0xAA, 0xDF, 0xDE, 0x00, 0x01, 0xDC}));
  EXPECT_EQ(definitions_request(5), (B{0xD7, 0, 0, 0, 5, 0xDD}));
  // Built from its bits to be sure that one of its bytes is 0xDF.
  const float f = std::bit_cast<float>(0x41DF0000u);
  EXPECT_EQ(set_float(2, f), (B{0xD7, 0, 0, 0, 2, 0xD5, 0x41, 0xDF, 0xDE, 0, 0}));
  // And what the engine writes, the console's own decoder reads back (the value after D7 h).
  for (const std::int32_t v : {0, 63, 64, -1, 40000, INT32_MIN}) {
    // Each byte of this hash needs an escape. The channel selection in front yields no token,
    // which leaves the select and the value.
    const auto f2 = feed(cat({{0xDF, 0xD1}, set_int(0xDFDFDFDF, v)}));
    ASSERT_EQ(f2.tokens.size(), 2u);
    EXPECT_EQ(f2.tokens[1], Token(token::Value{0xDFDFDFDF, v}));
  }
}

TEST(NativeDebug, Texts) {
  EXPECT_EQ(debug(Value{5}), "Int(5)");
  EXPECT_EQ(debug(Value{1.5f}), "Float(1.5)");
  // A whole number keeps its ".0" so that it can't be taken for an Int.
  EXPECT_EQ(debug(Value{-3.0f}), "Float(-3.0)");
  EXPECT_EQ(debug(Value{std::string("Kick")}), "Str(\"Kick\")");
  // A console's text cannot start a new log line or forge quotes.
  EXPECT_EQ(debug(Value{std::string("a\nb\"c\\\x1b\xC2\x85")}),
            "Str(\"a\\nb\\\"c\\\\\\u{1b}\\u{85}\")");
  EXPECT_EQ(debug(Kind{kind::Float{-3.0f, 45.5f, 0}}), "Float { min: -3.0, max: 45.5, steps: 0 }");
  EXPECT_EQ(debug(Kind{kind::Int{-1, 7}}), "Int { min: -1, max: 7 }");
  EXPECT_EQ(debug(Kind{kind::Enum{}}), "Enum");
}

// Bytes that form a valid start of a sequence share one replacement, while bytes that can't start
// or continue one are replaced singly. ED may only be followed by 80 to 9F, so ED A0 80 gives
// three, and C0 is never valid, so C0 80 gives two.
TEST(NativeUtf8, LossyDecoding) {
  const auto l = [](std::initializer_list<std::uint8_t> b) {
    const B v(b);
    return lossy_utf8(v);
  };
  EXPECT_EQ(l({'a', 0xC3, 0xA9}), "a\xC3\xA9");
  EXPECT_EQ(l({0xE2, 0x82}), "\xEF\xBF\xBD");               // truncated: one replacement
  EXPECT_EQ(l({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(l({0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(l({0xC0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace engine::preamp::native
