/*
 * Covers the identity, label, bounds, numbering and written forms of inserts. The helpers plugin,
 * A and B build plug-ins that differ only in path, name and instance number, so a test shows just
 * the fields it is about. The numbering test turns whole insert lists into short strings through
 * numbers, which keeps its table readable and its failure messages clear.
 */
#include "src/proto/records/strip/insert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

// Leaves off, gain and mix at their defaults; an instance of 0 means not yet numbered.
insert::Vst3 plugin(std::string path, std::uint32_t instance = 0,
                    std::optional<std::string> name = {}) {
  insert::Vst3 v;
  v.path = std::move(path);
  v.name = std::move(name);
  v.instance = instance;
  return v;
}

InsertKind A(std::uint32_t n) {
  return plugin("/p/A.vst3", n);
}
InsertKind B(std::uint32_t n) {
  return plugin("/p/B.vst3", n);
}

TEST(InsertKind, SameAndSamePlugin) {
  // An unnumbered insert matches any instance of its plug-in, while two different numbers do not
  // match; same_plugin ignores the numbers altogether.
  EXPECT_TRUE(A(3).same(A(0)));
  EXPECT_FALSE(A(3).same(A(4)));
  EXPECT_TRUE(same_plugin(A(3), A(4)));
  EXPECT_FALSE(A(1).same(B(1)));

  insert::Vst3 off = plugin("/p/A.vst3", 3);
  off.off = true;
  off.gain_db = 6;
  off.mix = 0.5f;
  // The settings are left out of same but not out of ==, so the two comparisons disagree here on
  // purpose.
  EXPECT_TRUE(A(3).same(off));
  EXPECT_NE(A(3), InsertKind{off});

  const InsertKind unnamed = plugin("/p/A.vst3");
  const InsertKind empty_name = plugin("/p/A.vst3", 0, "");
  // An absent name and an empty one are different plug-ins to same, yet hash to one key, so equal
  // keys alone do not prove that two inserts are the same.
  EXPECT_FALSE(unnamed.same(empty_name));
  EXPECT_EQ(plugin_key(unnamed), plugin_key(empty_name));

  EXPECT_TRUE(same_plugin(std::nullopt, std::nullopt));
  EXPECT_FALSE(same_plugin(A(1), std::nullopt));
  EXPECT_TRUE(same_plugin(InsertKind{insert::TestDelay{5}}, InsertKind{insert::TestDelay{5}}));
  EXPECT_FALSE(InsertKind{insert::TestDelay{5}}.same(insert::TestDelay{6}));
  EXPECT_FALSE(same_plugin(InsertKind{insert::TestDelay{5}}, A(0)));
}

TEST(InsertKind, PluginKey) {
  // A fixed value pins the hash itself, so a change to the byte order, the separator or the
  // constants shows up even if keys still agree with each other.
  EXPECT_EQ(plugin_key(InsertKind{plugin("abc")}), 0xfc17bb83ee075471ull);
  EXPECT_EQ(plugin_key(A(1)), plugin_key(A(9)));
  EXPECT_NE(plugin_key(A(1)), plugin_key(InsertKind{plugin("/p/A.vst3", 1, "A")}));
  EXPECT_FALSE(plugin_key(std::nullopt));
  EXPECT_FALSE(plugin_key(InsertKind{insert::TestDelay{1}}));
}

TEST(InsertKind, Label) {
  // The paths cover trailing and repeated separators, dot components, hidden names, paths with no
  // last component, and a byte that is not valid UTF-8, which is shown as the replacement
  // character.
  const struct {
    const char* path;
    const char* label;
  } cases[] = {
      {"/Library/Audio/Plug-Ins/VST3/Echo.vst3", "Echo"},
      {"/x/Echo.vst3/", "Echo"},
      {"/x//Echo.vst3/.", "Echo"},
      {"/x/.vst3", ".vst3"},
      {"/x/a.b.vst3", "a.b"},
      {"/x/noext", "noext"},
      {"/", "/"},
      {"", ""},
      {".", "."},
      {"/x/..", "/x/.."},
      {"../Delay.vst3", "Delay"},
      {"/x/Bad\xFF.vst3", "Bad\uFFFD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InsertKind{plugin(c.path)}.label(), c.label) << '"' << c.path << '"';
  EXPECT_EQ(InsertKind{plugin("/x/Echo.vst3", 0, "Echo Pro")}.label(), "Echo Pro");
  // A name that is present but empty is still used; only an absent one falls back to the path.
  EXPECT_EQ(InsertKind{plugin("/x/Echo.vst3", 0, "")}.label(), "");
  EXPECT_EQ(InsertKind{insert::TestDelay{3}}.label(), "Test delay");
}

TEST(InsertKind, Capped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(InsertKind{insert::TestDelay{4294967295u}}.capped(),
            InsertKind{insert::TestDelay{1048576}});
  EXPECT_EQ(InsertKind{insert::TestDelay{1048576}}.capped(),
            InsertKind{insert::TestDelay{1048576}});

  // 2000 characters of which the last 1000 take two bytes each.
  insert::Vst3 v = plugin(std::string(1000, 'a'), 20000000);
  for (int i = 0; i < 1000; ++i) v.path += "é";
  v.name = std::string(200, 'n');
  v.gain_db = inf;
  v.mix = nan;
  v.off = true;
  const insert::Vst3 c = *InsertKind{v}.capped().vst3();
  // The limit counts characters, not bytes: 1000 one-byte letters and 24 two-byte ones make 1024
  // characters in 1048 bytes.
  EXPECT_EQ(c.path.size(), 1000u + 2 * 24u);
  EXPECT_EQ(c.name, std::string(128, 'n'));
  // Values that are not finite go to the neutral setting, 0 dB and full mix, whereas the finite
  // ones further down stop at the nearest bound.
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_EQ(c.mix, 1.0f);
  EXPECT_EQ(c.instance, 16777216u);
  EXPECT_TRUE(c.off);

  v = plugin("/p");
  v.gain_db = -30.0f;
  v.mix = -0.5f;
  const insert::Vst3 d = *InsertKind{v}.capped().vst3();
  EXPECT_EQ(d.gain_db, -24.0f);
  EXPECT_EQ(d.mix, 0.0f);
  // Capping a kind that is already within its bounds changes nothing.
  EXPECT_EQ(InsertKind{d}.capped(), InsertKind{d});
}

// Writes a list as one mark per slot: the plug-in's letter and number, '-' for an empty slot, 'T'
// for a test delay.
std::string numbers(const Inserts& list) {
  std::string out;
  for (const auto& k : list) {
    if (!out.empty()) out += ' ';
    if (!k) {
      out += '-';
    } else if (const auto* v = k->vst3()) {
      // Position 3 of "/p/A.vst3" is the letter, so this works only for paths shaped like those of
      // A and B.
      out += v->path.substr(3, 1) + std::to_string(v->instance);
    } else {
      out += 'T';
    }
  }
  return out;
}

TEST(InsertKind, NumberPlugins) {
  const InsertKind delay = insert::TestDelay{0};
  // New numbers start above the highest in either list: B0 beside A5 becomes B6, and B0 in the
  // slot that held A4 becomes B5. Two unnumbered A after A4 A7 get 4 and 7 back, each by its slot.
  // Empty slots and test delays are passed over and use up no number.
  const struct {
    Inserts list;
    Inserts before;
    const char* want;
  } cases[] = {
      {{A(0), A(0), std::nullopt, B(0)}, {}, "A1 A2 - B3"},
      {{A(2), A(2)}, {}, "A2 A3"},
      {{A(5), B(0)}, {}, "A5 B6"},
      {{A(0), A(0)}, {A(4), A(7)}, "A4 A7"},
      {{A(0), A(4)}, {A(4)}, "A5 A4"},
      {{B(0)}, {A(4)}, "B5"},  // another plug-in in the slot takes no number back
      {{delay, std::nullopt, A(0)}, {}, "T - A1"},
  };
  for (const auto& c : cases) {
    // number_plugins works in place, so a copy is numbered and the original stays available for
    // the failure message.
    Inserts list = c.list;
    number_plugins(list, c.before);
    EXPECT_EQ(numbers(list), c.want) << numbers(c.list) << " after " << numbers(c.before);
  }
}

TEST(InsertKind, Forms) {
  insert::Vst3 v = plugin("/p/A.vst3", 2, "A");
  v.gain_db = -1.5f;
  const Inserts list{InsertKind{v}, std::nullopt, InsertKind{insert::TestDelay{480}}};
  // All fields are written out, defaults included, and an empty slot becomes null so that later
  // inserts keep their positions.
  EXPECT_EQ(serde::to_json(list),
            R"([{"Vst3":{"path":"/p/A.vst3","name":"A","off":false,"gain_db":-1.5,"mix":1.0,)"
            R"("instance":2}},null,{"TestDelay":480}])");
  test::expect_round_trip(list);
  EXPECT_EQ(serde::to_debug(InsertKind{plugin("/p")}),
            R"(Vst3 { path: "/p", name: None, off: false, gain_db: 0.0, mix: 1.0, instance: 0 })");

  // The path alone is enough: absent fields take their defaults, a mix of 1.0 among them, and the
  // unknown field x is skipped.
  auto bare = serde::from_json<InsertKind>(R"({"Vst3":{"path":"/p","x":1}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, InsertKind{plugin("/p")});
  EXPECT_EQ(test::text<InsertKind>(R"(Vst3(path: "/p"))"), InsertKind{plugin("/p")});
  EXPECT_HAS(test::json_error<InsertKind>(R"({"Vst3":{"name":"A"}})"), "missing field `path`");
  EXPECT_HAS(test::json_error<InsertKind>(R"({"Vst3":3})"),
             "expected struct variant InsertKind::Vst3");
  // A repeated field is an error even when both values agree.
  EXPECT_HAS(test::json_error<InsertKind>(R"({"Vst3":{"path":"/p","off":true,"off":true}})"),
             "duplicate field `off`");
  EXPECT_HAS(test::json_error<InsertKind>(R"({"Au":{}})"), "unknown variant `Au`");
  EXPECT_HAS(test::json_error<Inserts>(R"({"a":1})"), "a sequence");
}

}  // namespace
}  // namespace proto
