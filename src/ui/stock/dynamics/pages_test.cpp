// The four pages on the Edit screen alone on the fake page, on the manual UI clock, the mirror fed
// the engine's own deltas for what they send.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/section/frame/frame.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/testing/pages_desk.hpp"

namespace ui::stock {
namespace {

using namespace testing;

// These tests drive the four dynamics pages through a simulated desk and check what they draw and
// which strip edits they send. A typical test shows a stage for a strip, acts on a grip, knob or
// list, then compares the SetStrip commands recorded since the last read with the expected edit.
// echo() brings the mirror up to date, settle() lets pending renders finish, and wait(400ms) moves
// the manual clock past the edit helper's window so that the next edit starts fresh. Some tests
// mount a page or a single component on a second surface, `side`, where renders can be counted
// apart from the desk.
struct Pages : PagesOn<section::testing::EditDesk> {};

// ----- the gate ----------------------------------------------------------------------------

TEST_F(Pages, GateControlsEachSendOneSetStripOfTheirField) {
  // Strip 1 is the ordinary channel most tests here edit; strip 2 has the hostile name, strip 4 is
  // a template and strip 77 does not exist.
  show(1, Stage::Gate);
  ASSERT_TRUE(shell.query("[data-cv-page=\"gate_page\"]"));
  EXPECT_EQ(text_of(".cv-graph-title"), "Output over side chainIn \u2014");
  struct Case {
    const char* what;
    std::function<void(Pages&)> act;
    std::function<void(proto::Strip&)> edit;
  };
  // Each row pairs a user action with the one field change it must cause. The expected values are
  // absolute, so they rely on the defaults restored before each row: a +4 dB drag ending at −31
  // means the threshold starts at −35, and 10 dB less depth ending at −30 means the range starts
  // at −40.
  const Case cases[] = {
      // 1000 px over −80..0: +50 px is +4 dB.
      {"T grip", [](Pages& t) { t.drag("T", 50, 0); },
       [](proto::Strip& s) { s.section.gate.threshold_db = -31; }},
      // 150 px over 12 dB of closing level (−41 now).
      {"H to −39", [](Pages& t) { t.drag("H", 25, 0); },
       [](proto::Strip& s) { s.section.gate.hysteresis_db = 4; }},
      {"H past the threshold", [](Pages& t) { t.drag("H", 400, 0); },
       [](proto::Strip& s) { s.section.gate.hysteresis_db = 0; }},
      {"H past 12 dB", [](Pages& t) { t.drag("H", -400, 0); },
       [](proto::Strip& s) { s.section.gate.hysteresis_db = 12; }},
      // 500 px over 80 dB of depth: up 62.5 px is 10 dB less.
      {"R grip to 30", [](Pages& t) { t.drag("R", 0, -62.5); },
       [](proto::Strip& s) { s.section.gate.range_db = -30; }},
      {"Range knob", [](Pages& t) { t.type_knob("Range", "-20"); },
       [](proto::Strip& s) { s.section.gate.range_db = -20; }},
      {"Ratio knob", [](Pages& t) { t.type_knob("Ratio", "4"); },
       [](proto::Strip& s) { s.section.gate.ratio = 4; }},
      {"Hysteresis knob", [](Pages& t) { t.type_knob("Hysteresis", "3"); },
       [](proto::Strip& s) { s.section.gate.hysteresis_db = 3; }},
      {"Attack knob", [](Pages& t) { t.type_knob("Attack", "5"); },
       [](proto::Strip& s) { s.section.gate.attack_ms = 5; }},
      {"Hold knob", [](Pages& t) { t.type_knob("Hold", "100"); },
       [](proto::Strip& s) { s.section.gate.hold_ms = 100; }},
      {"Release knob", [](Pages& t) { t.type_knob("Release", "300"); },
       [](proto::Strip& s) { s.section.gate.release_ms = 300; }},
      {"Mode Ducker", [](Pages& t) { t.pick("Mode", "Ducker"); },
       [](proto::Strip& s) { load_mode(s.section.gate, GateMode::Ducker); }},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, as all rows share the same assertions below.
    SCOPED_TRACE(c.what);
    // Each case starts from the stored defaults, the strip-edit helper's window passed.
    edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
      // The on switch is carried over the reset, so that restoring the defaults does not also turn
      // the gate on or off.
      const bool on = s.section.gate.on;
      s.section.gate = {};
      s.section.gate.on = on;
    });
    echo();
    // Lets the window opened by the reset pass. The read of sent() that follows empties the
    // record, so the reset is not counted as the action's own command.
    wait(400ms);
    (void)sent();
    c.act(*this);
    expect_one(c.edit, c.what);
    wait(400ms);
  }
  // Ducker on a strip with mix 0.8 and gain 3 keeps both.
  EXPECT_EQ(knob_text("Depth"), "\u221212.0 dB");
  EXPECT_TRUE(handle("D"));
  // Mix and gain get values of their own and the mode goes back to Gate, so the pick below is a
  // real change of mode that could overwrite them.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
    s.section.gate.mix = 0.8;
    s.section.gate.gain_db = 3;
    s.section.gate.mode = GateMode::Gate;
  });
  echo();
  wait(400ms);
  pick("Mode", "Ducker");
  const auto d = set_strips();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].section.gate.mix, 0.8);
  EXPECT_EQ(d[0].section.gate.gain_db, 3);
  // The low cut of 200 Hz comes from the Ducker defaults, which shows that they were loaded while
  // mix and gain were left alone.
  EXPECT_EQ(d[0].section.gate.key_low_cut, 200.0);

  // The mode the record has, picked again, only closes the list: a tap on the current mode
  // keeps the settings made since its defaults loaded.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
    // The threshold and hold time are edited together with the mode, so loading the Expander
    // defaults again would show up as a sent strip.
    s.section.gate.mode = GateMode::Expander;
    s.section.gate.threshold_db = -10;
    s.section.gate.hold_ms = 700;
  });
  echo();
  wait(400ms);
  (void)sent();
  pick("Mode", "Expander");
  wait(400ms);
  EXPECT_TRUE(sent().empty()) << "the current mode picked again";
}

TEST_F(Pages, GateGeometryLabelsAndKeyName) {
  // Edge values chosen together: a threshold close to 0 dB with gain on top, no hysteresis, and a
  // key from the strip with the hostile name.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
    s.section.gate.threshold_db = -2;
    s.section.gate.gain_db = 6;
    s.section.gate.hysteresis_db = 0;
    s.key = proto::Key{StripId{2}, false};
  });
  echo();
  wait(400ms);
  show(1, Stage::Gate);
  const auto t = handle("T");
  ASSERT_TRUE(t);
  // The axis runs from −80 to 0 dB, so −2 dB lies at 78 / 80 = 97.5 % of the width. With 6 dB of
  // gain added the grip sits on the plot's top edge and not above it.
  EXPECT_EQ(shell.attribute(*t, "style"), "left:97.5%;top:0%");
  EXPECT_EQ(text_of(".cv-graph-value.below"), "\u22122.0 dB");
  EXPECT_TRUE(shell.query_all("path.band").empty()) << "no closing curve without hysteresis";
  // The band spans the threshold and the closing level, so with 0 dB between them it stays in the
  // drawing at zero width.
  EXPECT_EQ(attr("rect.hyst-band", "width"), "0");
  // The hostile key name shows as text.
  EXPECT_EQ(text_of(".cv-pick-field.cv-opens .cv-pick-value"), kHostile);
  expect_no_injected_image();
  // Ratio is off unless expanding.
  EXPECT_NE(cls(*knob("Ratio")).find("off"), std::string::npos);
  // A plot 30 px high keeps every grip at y ≤ 0.5 (the cap counts 40 px).
  ASSERT_TRUE(shell.resize(*shell.query(".cv-graph .cv-plot.keyed"), 800, 30));
  settle();
  for (const char* g : {"T", "H", "R"}) {
    const auto style = shell.attribute(*handle(g), "style").value_or("");
    // std::stod reads the number after "top:" and stops at the percent sign. On this 30 px plot 50
    // % is 15 px.
    const double top = std::stod(style.substr(style.find("top:") + 4));
    EXPECT_LE(top, 50) << g << " " << style;
  }
  // The key strip removed: "Own signal", though the key still names it.
  auto st = state;
  // Only a copy of the desk state loses strip 2; strip 1 in that copy still has its key.
  std::erase_if(st.strips, [](const proto::Strip& s) { return s.id == StripId{2}; });
  now(st);
  settle();
  EXPECT_EQ(text_of(".cv-pick-field.cv-opens .cv-pick-value"), "Own signal");
  // The field shows a fallback only. The stored key is not cleared when its strip goes away.
  EXPECT_EQ(mirror(1).key, (proto::Key{StripId{2}, false}));
}

// ----- the compressor ------------------------------------------------------------------------

TEST_F(Pages, CompressorControlsPresetsAndLink) {
  show(1, Stage::Comp);
  ASSERT_TRUE(shell.query("[data-cv-page=\"comp_page\"]"));
  // The knob takes per cent while the record stores a share, so 50 becomes 0.5.
  type_knob("Link", "50");
  expect_one([](proto::Strip& s) { s.section.comp.link = 0.5; }, "Link");
  wait(400ms);
  // The expected −12 dB is the starting −18 dB plus the 6 dB of the drag.
  drag("T", 100, 0);  // 1000 px over −60..0: +6 dB
  expect_one([](proto::Strip& s) { s.section.comp.threshold_db = -12; }, "T");
  wait(400ms);
  pick("Detector", "RMS");
  expect_one([](proto::Strip& s) { s.section.comp.detector = strip_dsp::params::Detector::Rms; },
             "Detector");
  wait(400ms);

  // "Bus glue" keeps the threshold, the link and the key.
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) {
    // The threshold and the key must survive the preset, and so must the link of 0.5 set earlier.
    // The high cut of 5000 Hz is there to be overwritten: the preset clears it, as checked below.
    s.section.comp.threshold_db = -30;
    s.section.comp.key_high_cut = 5000;
    s.comp_key = proto::Key{StripId{2}, true};
  });
  echo();
  wait(400ms);
  pick("Preset", "Bus glue");
  expect_one([](proto::Strip& s) { (void)apply_preset(s.section.comp, "Bus glue"); }, "preset");
  EXPECT_EQ(mirror(1).section.comp.threshold_db, -30);
  EXPECT_EQ(mirror(1).section.comp.link, 0.5);
  EXPECT_EQ(mirror(1).comp_key, (proto::Key{StripId{2}, true}));
  EXPECT_EQ(mirror(1).section.comp.key_high_cut, std::nullopt);
  wait(400ms);
  // One knob moved away from the preset's value is enough for the Preset field to read "Custom".
  type_knob("Knee", "12");
  echo();
  std::string preset;
  // The lists share one class, so the Preset one is told apart by its style attribute. If none
  // matched, the string would stay empty and the check below would fail.
  for (auto n : shell.query_all(".cv-pick"))
    if (shell.attribute(n, "style").value_or("").find("Preset") != std::string::npos)
      preset = shell.text(n);
  EXPECT_NE(preset.find("Custom"), std::string::npos) << preset;
  // A key set: Link is off; the ratio text at 100.
  EXPECT_NE(cls(*knob("Link")).find("off"), std::string::npos);
  wait(400ms);
  type_knob("Ratio", "100");
  echo();
  // The top of the ratio range is shown as infinity, while the number typed is an ordinary 100.
  EXPECT_EQ(knob_text("Ratio"), "\u221e : 1");

  // Auto release twice within the window: the second builds on the first.
  wait(400ms);
  const bool was = mirror(1).section.comp.auto_release;
  // No wait and no echo between the two clicks, so the second one comes while the first edit is
  // still in the helper's window.
  for (int i = 0; i < 2; ++i) {
    for (auto b : shell.query_all("button"))
      if (shell.text(b) == "Auto release") shell.dispatch(b, "click");
    settle();
  }
  const auto two = set_strips();
  ASSERT_EQ(two.size(), 2u);
  // If the second click had toggled the mirror's old value, both strips would carry !was. Getting
  // !was and then was proves that it started from the strip just sent.
  EXPECT_EQ(two[0].section.comp.auto_release, !was);
  EXPECT_EQ(two[1].section.comp.auto_release, was);
}

// ----- the side-chain key ------------------------------------------------------------------

TEST_F(Pages, KeyGroupBoundsAndTheTemplateLock) {
  show(1, Stage::Gate);                   // the gate's high cut is 4000 Hz, no low cut
  // 4000 ÷ 1.1 is 3636.36, so 3637 Hz is too close to the high cut and 3636 Hz is the highest
  // whole number allowed.
  type_cut("Low cut", "3637", "Escape");  // above 4000 ÷ 1.1
  type_cut("Low cut", "3636", "Escape");
  type_cut("High cut", "21", "Escape");  // below 22 without a low cut
  type_cut("High cut", "22", "Escape");
  // One pair of low and high cut for each strip sent while typing, in the order sent; an empty
  // value means that the cut is off.
  std::vector<std::pair<std::optional<double>, std::optional<double>>> cuts;
  for (const auto& s : set_strips())
    cuts.emplace_back(s.section.gate.key_low_cut, s.section.gate.key_high_cut);
  ASSERT_FALSE(cuts.empty());
  // The first strip sent already carries 3636, so typing 3637 before it sent nothing.
  EXPECT_EQ(cuts.front().first, 3636.0);
  // The value 22 is looked for in the whole list, so the test does not depend on how many strips
  // the Escapes add.
  bool high22 = false;
  for (const auto& c : cuts) high22 |= c.second == 22.0;
  EXPECT_TRUE(high22);
  for (const auto& c : cuts) EXPECT_NE(c.first, 3637.0);
  // Post without a key does nothing.
  wait(400ms);
  // The tap is part of the key record, so without a key there is nothing to store it in.
  pick("Tap", "Post");
  EXPECT_TRUE(set_strips().empty());

  // Strip 4 is a template. Its field has no opening class, carries the reason as its title, and a
  // click leaves the picker closed.
  show(4, Stage::Gate);
  EXPECT_FALSE(shell.query(".cv-pick-field.cv-opens"));
  const auto locked = shell.query(".cv-pick-field.off");
  ASSERT_TRUE(locked);
  EXPECT_EQ(shell.attribute(*locked, "title"), "A template's side chain is its own signal");
  shell.dispatch(*locked, "click");
  settle();
  EXPECT_FALSE(KEY_PICKER().peek());
}

// ----- the de-esser ------------------------------------------------------------------------

TEST_F(Pages, DeesserGoldensEditsAndListen) {
  show(1, Stage::DeEsser);
  ASSERT_TRUE(shell.query("[data-cv-page=\"deess_page\"]"));
  // The expected path is computed from 6500 Hz and 50 %, the values strip 1 starts with.
  EXPECT_EQ(attr("path.band", "d"), deess_graph(6500, 50).band);
  EXPECT_EQ(shell.attribute(*handle("A"), "style"),
            "left:91.86472268298124%;top:45.912053050770965%");
  // Frequency runs on a logarithmic axis from 20 Hz to 20 kHz: log10(6500 / 20) / 3 = 0.8373,
  // hence 83.73 %. Grip A lies halfway between this point and the right edge, (83.73 + 100) / 2 =
  // 91.86 %.
  EXPECT_EQ(shell.attribute(*handle("F"), "style"), "left:83.72944536596249%;top:12.5%");
  // The same position in the plot's 0..1000 box, which is ten times the percentage of the F grip.
  EXPECT_EQ(attr("line.ref", "x1"), "837.2944536596249");
  // The origin at 125 px matches the F grip's 12.5 % of a box 1000 high, so the live curve scales
  // around the flat line.
  EXPECT_EQ(attr("path.curve.live", "style"), "--to:2;transform-origin:0 125px");
  EXPECT_EQ(attr("[data-meter=\"d1-0\"] path", "class"), "curve live");
  EXPECT_EQ(text_of(".cv-graph-value.below"), "50 %");
  type_knob("Frequency", "8000");
  expect_one([](proto::Strip& s) { s.section.deess.frequency_hz = 8000; }, "frequency");
  // Two quick listen clicks: true, then false.
  for (int i = 0; i < 2; ++i) {
    // Both clicks fall into one window, with no echo between them.
    for (auto b : shell.query_all("button"))
      if (shell.text(b) == "Listen") shell.dispatch(b, "click");
    settle();
  }
  auto two = set_strips();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].section.deess.listen);
  EXPECT_FALSE(two[1].section.deess.listen);
  EXPECT_EQ(two[1].section.deess.frequency_hz, 8000) << "built on the strip just sent";

  // A strip the mirror lacks: the fallback, bypassed, sending nothing.
  mount_page(77, Stage::DeEsser);
  // The page must still draw for a missing strip: it shows the default settings, marked as
  // bypassed, and its buttons have no strip to edit.
  EXPECT_EQ(side.attribute(*side.query("[data-cv-page=\"deess_page\"]"), "class"),
            "cv-stock bypassed");
  EXPECT_EQ(side.text(*side.query(".cv-graph-badge")), "Bypassed");
  EXPECT_EQ(side.attribute(*side.query("path.band"), "d"), deess_graph(6500, 50).band);
  for (auto b : side.query_all("button"))
    if (side.text(b) == "Listen") side.dispatch(b, "click");
  settle();
  EXPECT_TRUE(set_strips().empty());
}

// ----- saturation --------------------------------------------------------------------------

TEST_F(Pages, SaturationCharacterCutsAndFallback) {
  mount_page(77, Stage::Sat);
  EXPECT_EQ(side.attribute(*side.query("[data-cv-page=\"sat_page\"]"), "class"),
            "cv-stock bypassed");
  // Defaults stand in for the missing strip: 30 % amount and the Warm character.
  EXPECT_EQ(side.text(*side.query(".cv-rotary-value")), "30 %");
  for (auto b : side.query_all("button")) {
    if (side.text(b) == "Warm") {
      EXPECT_NE(side.attribute(b, "class").value_or("").find("toggled"), std::string::npos);
    }
    // Bright differs from the Warm shown, so this click would send an edit if the strip existed.
    if (side.text(b) == "Bright") side.dispatch(b, "click");
  }
  settle();
  EXPECT_TRUE(set_strips().empty());

  show(1, Stage::Sat);
  // Clicks each button on the desk whose whole text equals the label, then lets the page settle.
  const auto click = [&](const char* label) {
    for (auto b : shell.query_all("button"))
      if (shell.text(b) == label) shell.dispatch(b, "click");
    settle();
  };
  click("Warm");
  EXPECT_TRUE(set_strips().empty()) << "Warm on Warm";
  click("Bright");
  expect_one([](proto::Strip& s) { s.section.sat.character = Character::Bright; }, "Bright");
  wait(400ms);
  // The graph's class follows the character, which lets the style sheet colour it.
  EXPECT_EQ(attr(".cv-graph", "class"), "cv-graph bright");

  type_cut("High cut", "1000");
  echo();
  wait(400ms);
  // With the high cut at 1000 Hz the low cut may reach 909.09 Hz, so 950 is dropped and 900 below
  // is accepted.
  type_cut("Low cut", "950");  // above 1000 ÷ 1.1: ignored
  EXPECT_TRUE(set_strips().empty());
  type_cut("Low cut", "900");
  echo();
  EXPECT_EQ(mirror(1).section.sat.low_cut, 900.0);
  wait(400ms);
  // An empty entry removes the cut: the stored value becomes nullopt, not zero.
  type_cut("High cut", "");
  echo();
  EXPECT_EQ(mirror(1).section.sat.high_cut, std::nullopt);
}

TEST_F(Pages, SaturationMorphsOnCharacterAndJumpsOnAmount) {
  show(1, Stage::Sat);
  // The same strip is open on both surfaces: edits reach both through the mirror, but only `side`
  // has its renders counted.
  mount_page(1, Stage::Sat);
  // Read on the page alone, whose renders are counted.
  const auto curve = [&] {
    return side.attribute(*side.query("path.curve.sat"), "d").value_or("");
  };
  const auto warm = curve();
  // Taken after the first render, so only pictures computed by the edits below can raise the
  // count.
  const auto made = sat_pictures_made();
  // mix, gain, on and the cuts compute no picture.
  for (const auto& edit : std::vector<std::function<void(proto::Strip&)>>{
           [](proto::Strip& s) { s.section.sat.mix = 0.4; },
           [](proto::Strip& s) { s.section.sat.gain_db = -3; },
           [](proto::Strip& s) { s.section.sat.on = false; },
           [](proto::Strip& s) { s.section.sat.low_cut = 80; }}) {
    edit_strip(engine(), StripId{1}, edit);
    echo();
    wait(400ms);
  }
  EXPECT_EQ(sat_pictures_made(), made);
  EXPECT_EQ(curve(), warm);

  edit_strip(engine(), StripId{1},
             [](proto::Strip& s) { s.section.sat.character = Character::Bright; });
  echo();
  // The end of the morph, computed from the edited settings in the mirror.
  const auto target = sat_curve_path(sat_picture(mirror(1).section.sat));
  EXPECT_EQ(curve(), warm) << "the class changes at once, the curve eases";
  // Each 16 ms step renders until the shown picture equals the target exactly.
  int steps = 0;
  // A step without a render means that the morph has ended. The limit of 200 steps, 3.2 s on the
  // manual clock, keeps a morph that never ends from hanging the test.
  for (; steps < 200; ++steps) {
    side_root->reset_stats();
    wait(16ms);
    if (side_root->stats().renders == 0) break;
  }
  // More than two steps shows that the curve eased and did not jump; staying under 200 shows that
  // it came to rest.
  EXPECT_GT(steps, 2);
  EXPECT_LT(steps, 200);
  // The path texts are compared whole, so the morph has to land on the target itself and not
  // merely near it.
  EXPECT_EQ(curve(), target);
  side_root->reset_stats();
  // Another 320 ms without a render shows that no timer goes on redrawing an unchanged curve.
  for (int i = 0; i < 20; ++i) wait(16ms);
  EXPECT_EQ(side_root->stats().renders, 0u) << "still once equal";

  // An amount change in the middle of a morph jumps.
  edit_strip(engine(), StripId{1},
             [](proto::Strip& s) { s.section.sat.character = Character::Warm; });
  echo();
  // Two steps of 16 ms leave the morph to Warm under way when the amount changes.
  wait(16ms);
  wait(16ms);
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.section.sat.amount_pct = 60; });
  echo();
  auto at60 = mirror(1).section.sat;
  // No time passes after the echo, so the curve can match only if it went straight to the new
  // picture.
  EXPECT_EQ(curve(), sat_curve_path(sat_picture(at60)));
  // The handle at amount 0.
  wait(400ms);
  edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.section.sat.amount_pct = 0; });
  echo();
  EXPECT_EQ(shell.attribute(*handle("A"), "style"), "left:87.5%;top:12.5%");
  EXPECT_EQ(shell.attribute(*handle("A"), "class"), "cv-handle cut sat");
  // The starting text tells a missing bar from a bar without an x attribute, which would read as
  // empty.
  std::string first_bar = "<none>";
  if (const auto r = shell.query("rect.harm")) first_bar = shell.attribute(*r, "x").value_or("");
  EXPECT_EQ(first_bar, "52.23529411764706");
}

// ----- reduction history and column ---------------------------------------------------------

TEST_F(Pages, HistoryFrameAskAndSeed) {
  show(1, Stage::Gate);
  std::vector<std::string> ys, labels;
  for (auto n : shell.query_all(".cv-history line.grid"))
    ys.push_back(shell.attribute(n, "y1").value_or(""));
  for (auto n : shell.query_all(".cv-history .cv-graph-label"))
    labels.push_back(shell.attribute(n, "style").value_or(""));
  // Marks at 0, 0.5 and 1 give 30 + 940 × 0.5 = 500 and 970. The mark at 0 gets a label but no
  // grid line, as the axis is already drawn there.
  EXPECT_EQ(ys, (std::vector<std::string>{"500", "970"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"top:3%", "top:50%", "top:97%"}));
  EXPECT_EQ(attr(".cv-history-run", "data-history"), "g1-0");

  show(1, Stage::Comp);
  // Reading sent() empties the record, so each call returns only what was asked since the last
  // one.
  const auto asks = [&] {
    std::vector<cmd::AskReductionHistory> out;
    for (const auto& c : sent())
      if (const auto* a = std::get_if<cmd::AskReductionHistory>(&c)) out.push_back(*a);
    return out;
  };
  // The stage is already the one shown, so choosing it again mounts no new history.
  values->settings.edit(StripId{1}, sec::Stage{Stage::Comp});
  settle();
  EXPECT_EQ(asks(), (std::vector<cmd::AskReductionHistory>{}));  // asked already in show()
  const auto scripts_with = [&](const std::string& part) {
    std::size_t n = 0;
    for (const auto& s : shell.scripts()) n += s.find(part) != std::string::npos;
    return n;
  };
  // Another stage's or strip's answer is ignored; this one's is seeded.
  engine().reduction_history.set(connection::Reduction{StripId{1}, Stage::Gate, {6}});
  // These two answers each differ from the shown history in one field, the first in its stage and
  // the second in its strip.
  engine().reduction_history.set(connection::Reduction{StripId{2}, Stage::Comp, {6}});
  settle();
  EXPECT_EQ(scripts_with("window._cvHistory&&"), 0u);
  engine().reduction_history.set(
      connection::Reduction{StripId{1}, Stage::Comp, std::vector<float>(900, 6.0f)});
  settle();
  // The compressor's range is 24 dB, so 6 dB becomes the share 6 / 24 = 0.250. The count of 1
  // shows that one answer is seeded once.
  EXPECT_EQ(scripts_with("_cvHistory(\"k1-0\",[0.250,0.250"), 1u);

  // The column's key and marks.
  EXPECT_EQ(attr(".cv-gr .cv-pick-value", "data-reduction"), "k1-0:24");
  EXPECT_EQ(attr(".cv-gr-track", "data-meter"), "k1-0");
  EXPECT_EQ(text_of(".cv-gr .cv-tile-caption"), "Reduction");
  EXPECT_EQ(attr(".cv-gr-mark", "style"), "top:calc(12px + (100% - 24px) * 0)");
}

// Holds the column's props in a signal, so a test can render the parent again and see whether the
// column follows.
struct ColumnHost {
  rx::Signal<gr_columnProps> props{gr_columnProps{}};
};
// The host component is a plain function without props, so it finds the test's signals through
// this pointer, which must be set before mounting.
ColumnHost* g_host = nullptr;
vdom::VNode column_app() {
  return vdom::component(gr_column, g_host->props.get());
}

TEST_F(Pages, ColumnForTheEqAndEqualProps) {
  ColumnHost host;
  g_host = &host;
  host.props.set(gr_columnProps{.band = 2,
                                .meter = "e",
                                .marks = {{0, "0"}, {1.0 / 6, "3"}},
                                .strip = StripId{7},
                                .boost = true,
                                .range_db = 18});
  mount_side(vdom::component(column_app));
  // Meter "e", strip 7 and band 2 make the key e7_2-0; the range of 18 dB and the boost sign
  // follow it.
  EXPECT_EQ(side.attribute(*side.query(".cv-pick-value"), "data-reduction"), "e7_2-0:18:+");
  EXPECT_EQ(side.text(*side.query(".cv-tile-caption")), "Dynamic");
  // The second mark stands for 3 dB of 18, a share of 1/6, written with all the digits needed to
  // read the same double back.
  EXPECT_EQ(side.attribute(side.query_all(".cv-gr-mark")[1], "style"),
            "top:calc(12px + (100% - 24px) * 0.16666666666666666)");
  side_root->reset_stats();
  // Setting the value it already has still renders the host, which then passes equal props down to
  // the column.
  host.props.set(host.props.peek());
  settle();
  EXPECT_EQ(side_root->stats().renders, 1u) << "the host alone; the column keeps its equal props";
}

// The shown strip as a signal: changing it gives the mounted history new props without mounting it
// again.
struct HistoryHost {
  rx::Signal<proto::StripId> strip{proto::StripId{1}};
};
HistoryHost* g_history = nullptr;
vdom::VNode history_app() {
  return vdom::component(reduction_history, reduction_historyProps{.kind = "k",
                                                                   .marks = {},
                                                                   .strip = g_history->strip.get(),
                                                                   .range_db = 24,
                                                                   .stage = Stage::Comp});
}

TEST_F(Pages, HistoryAsksOncePerMountAndFollowsTheNewStrip) {
  HistoryHost host;
  g_history = &host;
  (void)sent();
  // The history takes the engine from its context, so a mount without the page around it has to
  // provide one.
  mount_side(vdom::component(history_app),
             [this](vdom::Root& r) { r.scope().provide(values->engine); });
  const auto asks = [&] {
    // Counts the asks since the last call, as reading sent() also empties it.
    std::size_t n = 0;
    for (const auto& c : sent()) n += std::holds_alternative<cmd::AskReductionHistory>(c);
    return n;
  };
  EXPECT_EQ(asks(), 1u);
  // The axis line is drawn apart from the marks and stays when there are none.
  EXPECT_TRUE(side.query_all(".cv-history line.grid").empty()) << "no marks, no grid";
  EXPECT_EQ(side.query_all(".cv-history line.axis").size(), 1u);
  host.strip.set(StripId{2});
  settle();
  EXPECT_EQ(asks(), 0u) << "a new strip on the mounted history asks nothing";
  EXPECT_EQ(side.attribute(*side.query(".cv-history-run"), "data-history"), "k2-0");
  // The first answer is for the strip shown at mount and must now be dropped. The second is for
  // the new strip and gives 12 / 24 = 0.500.
  engine().reduction_history.set(connection::Reduction{StripId{1}, Stage::Comp, {6}});
  engine().reduction_history.set(connection::Reduction{StripId{2}, Stage::Comp, {12}});
  settle();
  std::vector<std::string> seeds;
  for (const auto& sc : side.scripts())
    if (sc.rfind("window._cvHistory&&", 0) == 0) seeds.push_back(sc);
  // rfind from position 0 keeps only scripts that begin with the call, and comparing the whole
  // list rules out a second seeding.
  EXPECT_EQ(seeds, std::vector<std::string>{"window._cvHistory&&_cvHistory(\"k2-0\",[0.500])"});
}

TEST_F(Pages, SoloBusNamesShowAsText) {
  auto st = state;
  st.solo.name = kHostile;
  // The strip feeds the solo bus, whose name then shows in a read-only field of the page.
  st.strips[0].solo_to = {0};
  now(st);
  settle();
  show(1, Stage::DeEsser);
  bool shown = false;
  // The page has several read-only fields, so it is enough that one of them shows the name exactly
  // as given.
  for (auto n : shell.query_all(".cv-pick-field.readonly .cv-pick-value"))
    shown |= shell.text(n) == kHostile;
  EXPECT_TRUE(shown);
  expect_no_injected_image();
}

TEST_F(Pages, NoRenderAcrossMeterFrames) {
  for (const auto st : {Stage::DeEsser, Stage::Sat, Stage::Gate, Stage::Comp}) {
    mount_page(1, st);
    // Lets the work that follows the mount finish, so it is not counted as caused by meters.
    wait(100ms);
    side_root->reset_stats();
    // A thousand frames at 16 ms are 16 s of metering. The levels cycle with periods of 7 and 5,
    // so they differ from one frame to the next.
    for (int i = 0; i < 1000; ++i) {
      proto::Meters m;
      m.sections = {
          {StripId{1}, proto::SectionMeter{.comp_db = float(i % 7), .deess_db = float(i % 5)}}};
      engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
      loop.advance(16ms);
      settle();
    }
    // Levels reach the drawing through its meter keys, not through props or signals that the page
    // reads, so a frame must not cost a render.
    EXPECT_EQ(side_root->stats().renders, 0u) << static_cast<int>(st);
  }
}

}  // namespace
}  // namespace ui::stock
