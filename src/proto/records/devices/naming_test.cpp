// Port and device names as people read them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/devices/naming.hpp"

namespace proto {
namespace {

// Owns the records a NamingView points to, so a Devices must stay alive while its view is used.
struct Devices {
  std::optional<DeviceInfo> master;
  std::vector<Secondary> secondaries;
  std::vector<DeviceInfo> present;
  std::vector<DeviceAlias> aliases;
  std::vector<AoipConfig> endpoints;

  NamingView view() const {
    return {master ? &*master : nullptr, secondaries, present, aliases, &endpoints};
  }
};

// Gives the master the id "m" and the followers "f1", "f2" and so on in list order; without a
// master name the view's master is null.
Devices with(std::optional<std::string> master, std::vector<std::string> followers) {
  Devices d;
  if (master) d.master = DeviceInfo{"m", *master};
  for (std::size_t i = 0; i < followers.size(); ++i)
    d.secondaries.push_back({{"f" + std::to_string(i + 1), followers[i]}, Clock::DriftCorrected});
  return d;
}

TEST(DeviceShort, ShortestNameThatTellsDevicesApart) {
  struct Case {
    std::optional<std::string> master;
    std::vector<std::string> followers;
    std::string id;
    std::string want;
  };
  // "Alpha Box 2" beside "Alpha Box 8" needs all three words to differ; two equal names use up
  // their words and get 1 and 2 in order of use. "---" and "***" have no words, so they count as
  // the same name and the result is just a space and the number. The last row's id belongs to no
  // record and comes back unchanged.
  const Case cases[] = {
      {"Alpha Box", {"Beta Rack"}, "m", "Alpha"},
      {"Alpha Box", {"Beta Rack"}, "f1", "Beta"},
      {"Alpha Box 2", {"Alpha Box 8"}, "m", "Alpha Box 2"},
      {"Alpha Box", {"Alpha Box"}, "m", "Alpha Box 1"},
      {"Alpha Box", {"Alpha Box"}, "f1", "Alpha Box 2"},
      {"Alpha Box", {"ALPHA-BOX"}, "f1", "ALPHA BOX 2"},  // words compare lower-cased
      {"Alpha Box", {"Alpha Box USB"}, "m", "Alpha Box"},
      {"Alpha Box", {"Alpha Box USB"}, "f1", "Alpha Box USB"},
      {"Desk-828 (USB)", {}, "m", "Desk"},
      {"Desk-828 (USB)", {"Desk Mini"}, "m", "Desk 828"},
      {"---", {"Other"}, "m", ""},
      {"---", {"***"}, "m", " 1"},
      {"---", {"***"}, "f1", " 2"},
      {"Größe Box", {"GRÖSSE Rack"}, "m", "Größe"},  // ß lower-cases to itself, not to "ss"
      {"Straße 1", {"STRASSE 1"}, "m", "Straße"},
      {"ÄLPHA Box", {"älpha Rack"}, "m", "ÄLPHA Box"},
      {"Ωmega Σ", {"ωmega σ"}, "f1", "ωmega σ 2"},
      {"音響 卓", {"音響 棚"}, "m", "音響 卓"},
      {std::nullopt, {"Solo"}, "f1", "Solo"},
      {"Alpha", {}, "coreaudio:nowhere", "coreaudio:nowhere"},
  };
  for (const auto& c : cases) {
    const Devices d = with(c.master, c.followers);
    EXPECT_EQ(device_short(d.view(), c.id), c.want) << c.master.value_or("-") << " / " << c.id;
  }
}

TEST(DeviceShort, DevicesPresentButNotInUseCountForNothing) {
  Devices d = with("Alpha Box", {"Beta Rack"});
  // "p" shares both its words with the master, so no shorter prefix sets it apart and it keeps its
  // full name. "m" appears here under another name to show which record is read.
  d.present = {{"p", "Alpha Box"}, {"m", "Renamed"}, {"q", "Quiet One"}};
  EXPECT_EQ(device_short(d.view(), "m"), "Alpha");  // the record in use wins
  EXPECT_EQ(device_short(d.view(), "q"), "Quiet");
  // Present, not in use, shortened against the devices in use only, never numbered.
  EXPECT_EQ(device_short(d.view(), "p"), "Alpha Box");
  EXPECT_EQ(same_name_ordinal(d.view(), "p"), std::nullopt);
}

TEST(SameNameOrdinal, NumbersInTheOrderOfTheDevicesInUse) {
  // In order of use the names compare as rack, box, rack, box, other: "m" and "f2" are racks 1 and
  // 2, "f1" and "f3" are boxes 1 and 2, and "f4" has no namesake.
  const Devices d = with("Rack", {"Box", "rack", "Box", "Other"});
  EXPECT_EQ(same_name_ordinal(d.view(), "m"), 1u);
  EXPECT_EQ(same_name_ordinal(d.view(), "f2"), 2u);
  EXPECT_EQ(same_name_ordinal(d.view(), "f1"), 1u);
  EXPECT_EQ(same_name_ordinal(d.view(), "f3"), 2u);
  EXPECT_EQ(same_name_ordinal(d.view(), "f4"), std::nullopt);
  EXPECT_EQ(same_name_ordinal(d.view(), "nope"), std::nullopt);
}

TEST(PortLabel, AliasThenStreamThenDevice) {
  Devices d = with("Desk 828", {"Stage Box"});
  d.aliases = {
      {1, "m", "Band", AliasRange{1, 8}, std::nullopt},
      {2, "m", "Band", AliasRange{8, 9}, std::nullopt},  // never tried for a pair ending at 9
      {3, "f1", "Wedges", std::nullopt, AliasRange{3, 6}},
      {4, "m", "Größe", AliasRange{21, 22}, std::nullopt},
  };
  AoipConfig e;
  e.id = 1;
  e.receives = {AoipRx{Ipv4::of(239, 1, 1, 1), 5004, 2, "FOH", {"Kick", "Snare"}}};
  d.endpoints = {e};
  // Gives the stream's device a name to fall back on: channel 5 lies past the stream's two
  // channels and reads "Network In 6".
  d.secondaries.push_back({{"aoip:1", "Network"}, Clock::DriftCorrected});
  struct Case {
    const char* kind;
    HwPort port;
    std::string want;
  };
  // Aliases count from 1, ports from 0. The pair at channel 7 covers 8 and 9; the first alias
  // holds 8 but ends there, so the search stops and the device names it. The mono port at channel
  // 8 is shown channel 9, the second of the 8 to 9 alias, hence "Band In 2". "Send" is not "In",
  // so it uses the output ranges.
  const Case cases[] = {
      {"In", {"m", 2, Width::Mono}, "Band In 3"},
      {"In", {"m", 0, Width::Stereo}, "Band In 1–2"},
      {"In", {"m", 6, Width::Stereo}, "Band In 7–8"},
      {"In", {"m", 7, Width::Stereo}, "Desk In 8–9"},
      {"In", {"m", 8, Width::Mono}, "Band In 2"},
      {"In", {"m", 20, Width::Mono}, "Größe In 1"},
      {"In", {"m", 11, Width::Mono}, "Desk In 12"},
      {"Out", {"m", 2, Width::Mono}, "Desk Out 3"},
      {"Out", {"f1", 3, Width::Stereo}, "Wedges Out 2–3"},
      {"Send", {"f1", 2, Width::Mono}, "Wedges Send 1"},
      {"In", {"f1", 2, Width::Mono}, "Stage In 3"},
      {"in", {"f1", 2, Width::Mono}, "Wedges in 1"},  // only "In" picks the input side
      {"In", {"aoip:1", 0, Width::Mono}, "FOH · Kick"},
      {"In", {"aoip:1", 0, Width::Stereo}, "FOH · Kick–Snare"},
      {"In", {"aoip:1", 5, Width::Mono}, "Network In 6"},
      {"In", {"coreaudio:unknown", 0, Width::Stereo}, "coreaudio:unknown In 1–2"},
      {"In", {"m", 65535, Width::Stereo}, "Desk In 65536–65537"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_label(d.view(), c.kind, c.port), c.want) << c.port.device << c.port.channel;
}

TEST(MonoPorts, ExpandsDedupesAndCaps) {
  // The first port yields a/0 and a/1, which makes the second and fourth duplicates; b/1 is a new
  // key. The 257-byte id is skipped, and the pair at 65535 keeps its left channel alone.
  const std::vector<HwPort> ports{
      {"a", 0, Width::Stereo},
      {"a", 1, Width::Mono},
      {"b", 1, Width::Mono},
      {"a", 0, Width::Mono},
      {std::string(257, 'x'), 0, Width::Mono},
      {"c", 65535, Width::Stereo},
  };
  EXPECT_EQ(mono_ports(ports), (std::vector<HwPort>{{"a", 0}, {"a", 1}, {"b", 1}, {"c", 65535}}));

  std::vector<HwPort> many;
  // These 200 pairs cover 400 channels, well past the cap of 256; the repeated first pair must not
  // use up any of it.
  for (std::uint16_t c = 0; c < 400; c += 2) many.push_back({"d", c, Width::Stereo});
  many.insert(many.begin(), {"d", 0, Width::Stereo});
  const auto mono = mono_ports(many);
  ASSERT_EQ(mono.size(), 256u);
  for (std::uint16_t c = 0; c < 256; ++c) EXPECT_EQ(mono[c], (HwPort{"d", c, Width::Mono}));
}

TEST(NoAudioWhy, ByControlStrip) {
  EXPECT_EQ(no_audio_why(true, "has no signal to solo"), "a control strip has no signal to solo");
  EXPECT_EQ(no_audio_why(false, "is patched nowhere"), "a template is patched nowhere");
}

TEST(ReadsAsName, UnitWordsAndShortRunsAreNoNames) {
  struct Case {
    const char* text;
    bool name;
  };
  // "Tape dB" passes on Tape, "dB-Hz-ms" splits into three unit words, and the x in "2 x 4" is too
  // short to count. "é" is one letter and "Éé" two, whatever their byte counts.
  const Case cases[] = {
      {"", false},        {"12", false},          {"x", false},         {"-12.5 dB", false},
      {"440 Hz", false},  {"3 semitones", false}, {"inf", false},       {"-inf dBFS", false},
      {"\u00b5s", false}, {"250 \u00b5s", false}, {"Kilohertz", false}, {"1 kHz", false},
      {"50 %", false},    {"2 x 4", false},       {"1/4 Beat", false},  {"Hall", true},
      {"Room 2", true},   {"Tape dB", true},      {"Größe", true},      {"ª\u00ba", true},
      {"音響", true},     {"3 bars Swing", true}, {"é", false},         {"dB-Hz-ms", false},
      {"Éé", true},
  };
  for (const auto& c : cases) EXPECT_EQ(reads_as_name(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace proto
