// Remote preamp records, preamp links, found consoles and the stored preamp values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/devices/console_info.hpp"
#include "src/proto/records/devices/preamp.hpp"
#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends a value through JSON and through both text layouts and expects an equal value back. A
// failed ASSERT_TRUE leaves only this helper, so the calling test goes on with its next line.
template <class T>
void expect_round_trip(const T& v) {
  EXPECT_EQ(serde::from_json<T>(serde::to_json(v)).value(), v);
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    auto back = serde::from_text<T>(serde::to_text(v, layout).value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
  }
}

// Filled by position in the order of Amp's fields: phantom is on, pad is absent, mute is off and
// polarity is on. Changing the order of the fields in the struct would change what these values
// mean.
Amp amp() {
  return {"LCL", 3, 12.5f, {-2.5f, 45.0f, 2.5f}, true, std::nullopt, false, true};
}

// Pins the exact JSON: fields in declaration order, enum values by name, and an absent optional
// written as null instead of being left out.
TEST(Preamp, Forms) {
  Preamp p{{"aoip:1", 4, Width::Mono}, 9, true, "Local 3", amp(), true};
  EXPECT_EQ(serde::to_json(p),
            R"({"port":{"device":"aoip:1","channel":4,"width":"Mono"},"alias":9,"online":true,)"
            R"("source":"Local 3","amp":{"group":"LCL","input":3,"gain_db":12.5,)"
            R"("range":[-2.5,45.0,2.5],"phantom":true,"pad":null,"mute":false,"polarity":true},)"
            R"("locked":true})");
  expect_round_trip(p);
  // A pad that is present but off must stay distinct from an absent one, so an engaged optional
  // holding false gets its own round trip.
  p.amp->pad = false;
  expect_round_trip(p);
  p.amp.reset();
  EXPECT_THAT(serde::to_json(p), HasSubstr(R"("amp":null,)"));
  expect_round_trip(p);
}

// Shows which fields a reader may miss. A keyed object can leave out `amp`, an optional, and
// `locked`, which has a default, but not `online`.
TEST(Preamp, Reading) {
  const std::string port = R"("port":{"device":"aoip:1","channel":0,"width":"Mono"})";
  auto lean = serde::from_json<Preamp>("{" + port +
                                       R"(,"alias":1,"online":true,"source":"Not subscribed"})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_FALSE(lean->locked);
  EXPECT_FALSE(lean->amp);
  EXPECT_THAT(test::json_error<Preamp>("{" + port + R"(,"alias":1,"source":""})"),
              StartsWith("missing field `online`"));
  EXPECT_THAT(test::json_error<Preamp>("[]"),
              StartsWith("invalid length 0, expected struct Preamp with 6 elements"));
  EXPECT_THAT(test::json_error<Preamp>("1"), HasSubstr("expected struct Preamp"));
  // Every field, the defaulted `locked` too, must be in the positional form.
  const std::string five = R"([{"device":"aoip:1","channel":0,"width":"Mono"},1,true,"",null])";
  EXPECT_THAT(test::json_error<Preamp>(five),
              StartsWith("invalid length 5, expected struct Preamp"));
  // Cutting the closing bracket and appending `,false]` supplies `locked` as the sixth element,
  // and the length error of the previous check goes away.
  EXPECT_THAT(test::json_error<Preamp>(five.substr(0, five.size() - 1) + ",false]"), Eq("(read)"));

  // Ends right after the `range` key so that each case can append its own array. It also puts
  // `range` last, although the struct declares it fourth, because keyed input may come in any
  // order.
  const std::string a =
      R"({"group":"A","input":1,"gain_db":0,"phantom":false,"mute":false,"polarity":false,"range":)";
  // A missing pad and a null pad must read as the same value.
  auto without_pad = serde::from_json<Amp>(a + "[-3,45.5,0.5]}");
  auto null_pad = serde::from_json<Amp>(a + R"([-3,45.5,0.5],"pad":null})");
  ASSERT_TRUE(without_pad) << without_pad.error();
  EXPECT_EQ(*without_pad, null_pad.value());
  // The two wrong lengths fail differently: two numbers are reported as a length of 2, while a
  // fourth number is met where the array should close and is reported as trailing characters.
  EXPECT_THAT(test::json_error<Amp>(a + "[-3,45.5]}"), StartsWith("invalid length 2"));
  EXPECT_THAT(test::json_error<Amp>(a + "[-3,45.5,0.5,1]}"), StartsWith("trailing characters"));
  EXPECT_THAT(test::json_error<Amp>(R"({"group":"A"})"), StartsWith("missing field `input`"));
  EXPECT_THAT(test::json_error<Amp>(R"(["A",1])"),
              StartsWith("invalid length 2, expected struct Amp with 8 elements"));
}

// Group names match exactly, so the lower-case "lcl" has no range, just like the unknown "AUX".
TEST(Preamp, Ranges) {
  EXPECT_EQ(amp_range("LCL"), (std::array<float, 3>{-2.5f, 45.0f, 2.5f}));
  for (const char* g : {"A", "B", "C", "SC"})
    EXPECT_EQ(amp_range(g), (std::array<float, 3>{-3.0f, 45.5f, 0.5f})) << g;
  EXPECT_EQ(amp_range("AUX"), std::nullopt);
  EXPECT_EQ(amp_range("lcl"), std::nullopt);
}

// The first three texts already explain themselves and come back unchanged. "Nothing" begins with
// "Not" but lacks the space after it, so it is prefixed like "USB 3".
TEST(Preamp, NoAmpTexts) {
  EXPECT_EQ(no_amp_text("No preamp: an AES67 stream"), "No preamp: an AES67 stream");
  EXPECT_EQ(no_amp_text("Not subscribed"), "Not subscribed");
  EXPECT_EQ(no_amp_text("Unresolvable route"), "Unresolvable route");
  EXPECT_EQ(no_amp_text("USB 3"), "No preamp: USB 3");
  EXPECT_EQ(no_amp_text("Nothing"), "No preamp: Nothing");
}

TEST(PreampEntry, FindsByDeviceAndChannelAndStopsAt1024) {
  PreampValues values;
  // Asked for with a stereo port, yet stored as mono, since the width plays no part in finding an
  // entry.
  auto first = preamp_entry(values, {"aoip:1", 4, Width::Stereo});
  ASSERT_TRUE(first);
  EXPECT_EQ(values, (PreampValues{{{"aoip:1", 4, Width::Mono}, SavedPreamp{}}}));
  (*first)->gain_db = 20.0f;
  // The gain written through the first pointer shows up here, which proves that the call returned
  // the stored entry and not a copy or a second one.
  auto again = preamp_entry(values, {"aoip:1", 4, Width::Stereo});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->gain_db, 20.0f);
  EXPECT_EQ(values.size(), 1u);

  // The list starts with one entry, and channels 1 to 1023 of device "d" add one each, giving 1 +
  // 1023 = 1024. A repeated channel would be found instead of added, so the channel has to change
  // on each pass.
  for (std::uint16_t c = 1; values.size() < 1024; ++c) ASSERT_TRUE(preamp_entry(values, {"d", c}));
  // A full copy, so that the comparison after the refusal covers every entry and not just the
  // size.
  const PreampValues full = values;
  auto refused = preamp_entry(values, {"d", 2000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too many stored inputs");
  EXPECT_EQ(values, full);
  // An entry that exists is still found when the list is full. It is looked up again because the
  // pointer in `first` stopped being usable once the list grew.
  auto listed = preamp_entry(values, {"aoip:1", 4});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)->gain_db, 20.0f);
}

// Leaves address, writes and lock at their defaults, so a link built here is watch only until a
// test changes it.
PreampLink link(std::uint32_t alias, std::string serial, std::string name, Card card,
                std::string transmitter) {
  PreampLink l;
  l.alias = alias;
  l.serial = std::move(serial);
  l.name = std::move(name);
  l.card = card;
  l.transmitter = std::move(transmitter);
  return l;
}

// Pins the JSON and text forms of a link, and which fields may be missing from them.
TEST(PreampLink, Forms) {
  PreampLink l = link(3, "S-1", "Wing FOH", Card::Crd, "Wing-Tx");
  l.address = Ipv4::of(192, 168, 1, 20);
  l.writes = true;
  EXPECT_EQ(serde::to_json(l),
            R"({"alias":3,"serial":"S-1","name":"Wing FOH","card":"Crd","transmitter":"Wing-Tx",)"
            R"("address":"192.168.1.20","writes":true,"lock":false})");
  expect_round_trip(l);
  l.address.reset();
  EXPECT_THAT(serde::to_json(l), HasSubstr(R"("address":null,)"));
  expect_round_trip(l);

  const std::string base = R"({"alias":3,"serial":"","name":"W","transmitter":"T",)";
  // A variant may also be written as an object with a null payload, here {"Mod":null}. Address and
  // lock are left out and must read as absent and false.
  auto lean = serde::from_json<PreampLink>(base + R"("card":{"Mod":null},"writes":true})");
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_FALSE(lean->lock);
  EXPECT_FALSE(lean->address);
  EXPECT_EQ(lean->card, Card::Mod);
  // The initializer of `writes` in the struct does not make it optional on reading; only `lock` is
  // declared with a default for that.
  EXPECT_THAT(test::json_error<PreampLink>(base + R"("card":"Mod"})"),
              StartsWith("missing field `writes`"));
  // The wire uses the enumerator's name, Mod. The label "MOD" is for display and is refused.
  EXPECT_THAT(test::json_error<PreampLink>(base + R"("card":"MOD","writes":true})"),
              StartsWith("unknown variant `MOD`, expected one of `Mod`, `Crd`"));
  EXPECT_THAT(
      test::json_error<PreampLink>(base + R"("card":"Mod","writes":true,"address":"10.0.0.256"})"),
      HasSubstr("IPv4"));
  EXPECT_THAT(test::json_error<PreampLink>("[3]"),
              StartsWith("invalid length 1, expected struct PreampLink with 8 elements"));
  EXPECT_THAT(test::json_error<PreampLink>("false"), HasSubstr("expected struct PreampLink"));

  // Stops after `card: ` so that each case can finish the record with its own variant and closing
  // bracket.
  const std::string file =
      R"((alias: 3, serial: "", name: "W", transmitter: "T", writes: true, card: )";
  auto text = serde::from_text<PreampLink>(file + "Crd)");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->card, Card::Crd);
  EXPECT_FALSE(text->address);
  EXPECT_FALSE(serde::from_text<PreampLink>(file + "MOD)"));
  // An address with three octets is refused in the text form too.
  EXPECT_FALSE(serde::from_text<PreampLink>(file + R"(Mod, address: Some("10.1.2")))"));
}

TEST(PreampLink, ListCheck) {
  // Aliases 1 and 2 have input runs and can be linked; alias 3 has outputs only and serves the
  // refusal for missing inputs.
  const std::vector<DeviceAlias> aliases{
      {1, "aoip:1", "Stage", AliasRange{1, 32}, std::nullopt},
      {2, "aoip:1", "Side", AliasRange{33, 48}, std::nullopt},
      {3, "aoip:1", "Outs", std::nullopt, AliasRange{1, 8}},
  };
  // Takes the link by value, so each case changes its own copy and `ok` stays valid for the
  // others.
  auto with = [](PreampLink l, auto change) {
    change(l);
    return l;
  };
  const PreampLink ok = link(1, "S1", "FOH", Card::Mod, "Wing-A");
  struct Case {
    std::vector<PreampLink> links;
    std::optional<std::string> refusal;
  };
  // Most cases change one thing in a link that passes, so the refusal can come from that change
  // alone. The name limit counts bytes: 65 letters fail, while 32 letters and a two-byte character
  // make 34 and pass. 172.31 and 172.32 lie on either side of a range's upper end. In the
  // transmitter cases "WING-a" equals "Wing-A" apart from letter case; the same serial with
  // another card is refused, but another console name with the same serial and card is accepted,
  // and two empty transmitters do not clash.
  const Case cases[] = {
      {{ok}, std::nullopt},
      {{link(9, "", "", Card::Mod, "")}, "no device alias 9"},
      {{link(3, "", "", Card::Mod, "")}, "Outs: no inputs, so no preamps"},
      {{ok, with(ok, [](auto& l) { l.transmitter = ""; })}, "Stage: one console per alias"},
      {{with(ok, [](auto& l) { l.serial = " \t"; })}, "Stage: the console has no serial"},
      {{with(ok, [](auto& l) { l.serial = ""; })}, std::nullopt},
      {{with(ok, [](auto& l) { l.name = std::string(65, 'n'); })},
       "Stage: a console's name is one line, up to 64 characters"},
      {{with(ok, [](auto& l) { l.name = std::string(32, 'n') + "\u00e9"; })}, std::nullopt},
      {{with(ok, [](auto& l) { l.transmitter = "a\nb"; })},
       "Stage: a console's name is one line, up to 64 characters"},
      {{with(ok, [](auto& l) { l.lock = true; })}, "Stage: Lock is a writing mode"},
      {{with(ok, [](auto& l) { l.lock = l.writes = true; })}, std::nullopt},
      {{with(ok, [](auto& l) { l.address = Ipv4::of(8, 8, 8, 8); })},
       "Stage: a console's address is on a local network"},
      {{with(ok, [](auto& l) { l.address = Ipv4::of(172, 32, 0, 1); })},
       "Stage: a console's address is on a local network"},
      {{with(ok, [](auto& l) { l.address = Ipv4::of(172, 31, 255, 1); })}, std::nullopt},
      {{with(ok, [](auto& l) { l.address = Ipv4::of(169, 254, 3, 4); })}, std::nullopt},
      {{ok, link(2, "S2", "MON", Card::Crd, "WING-a")},
       "WING-a is already FOH · MOD on alias Stage"},
      {{ok, link(2, "S1", "FOH", Card::Crd, "wing-a")},
       "wing-a is already FOH · MOD on alias Stage"},
      {{ok, link(2, "S1", "FOH again", Card::Mod, "wing-a")}, std::nullopt},
      {{with(ok, [](auto& l) { l.transmitter = ""; }), link(2, "S2", "MON", Card::Crd, "")},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_preamp_links(c.links, aliases), c.refusal);

  // These 257 copies also repeat an alias, but the size is checked before any link, so the size
  // text is the one returned.
  std::vector<PreampLink> many(257, ok);
  EXPECT_EQ(check_preamp_links(many, aliases), "up to 256 console links");
}

// All five fields are required, the address included, in both the keyed and the positional form.
TEST(ConsoleInfo, Forms) {
  const ConsoleInfo c{"S-123", "Wing FOH", "WING-RACK", "3.0.5", Ipv4::of(10, 0, 0, 7)};
  EXPECT_EQ(serde::to_json(c),
            R"({"serial":"S-123","name":"Wing FOH","model":"WING-RACK","firmware":"3.0.5",)"
            R"("address":"10.0.0.7"})");
  expect_round_trip(c);
  EXPECT_THAT(
      test::json_error<ConsoleInfo>(R"({"serial":"S","name":"N","model":"M","firmware":"F"})"),
      StartsWith("missing field `address`"));
  EXPECT_THAT(test::json_error<ConsoleInfo>(R"(["S","N","M","F"])"),
              StartsWith("invalid length 4, expected struct ConsoleInfo with 5 elements"));
  EXPECT_THAT(test::json_error<ConsoleInfo>("[[]]"), HasSubstr("invalid type"));
}

// Three absent values must stay absent through both forms, since a preamp value that nobody set
// differs from one set to zero or off. The second round trip covers a list of port and value pairs
// with only some of the settings present.
TEST(SavedPreamp, AllAbsentSurvivesBothForms) {
  EXPECT_EQ(serde::to_json(SavedPreamp{}), R"({"gain_db":null,"phantom":null,"pad":null})");
  expect_round_trip(SavedPreamp{});
  expect_round_trip(
      PreampValues{{{"aoip:1", 2, Width::Mono}, SavedPreamp{-3.0f, true, std::nullopt}}});
}

}  // namespace
}  // namespace proto
