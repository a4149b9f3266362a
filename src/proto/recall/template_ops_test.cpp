/*
 * Exercises templates through their whole life: checking a name, folding an edited one back for
 * saving, separating plug-in settings, carrying templates into another state, adding strips and
 * loading onto one strip. States are small and built by hand. Where a function returns a delta,
 * the tests either look into the batch or apply it to a copy and check the resulting state.
 * Notices are compared as whole texts, so their wording and order count as behaviour.
 */
#include "src/proto/recall/template_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/apply/clear_runtime.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/load_work_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using load_testing::fake_arms;

// n counts copies, not bytes: 64 times "é" is 64 characters but 128 bytes in UTF-8.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

insert::Vst3 vst(std::string path) {
  insert::Vst3 v;
  v.path = std::move(path);
  return v;
}

StateBlob blob(std::string text) {
  StateBlob b;
  b.component = BlobStream::of_text(std::move(text));
  return b;
}

// The file's strip is given the template's name. The default strip id of 1000 stays clear of the
// small ids that the tests give to strips of the state.
Template tmpl(std::uint32_t id, std::string name, std::uint32_t strip_id = 1000) {
  Template t;
  t.id = id;
  t.name = std::move(name);
  t.file.strip = strip(strip_id, t.name);
  return t;
}

TEST(TemplateName, Limits) {
  // The 64 accented letters must pass, so the limit counts characters and not bytes. The last
  // entry has 68 characters with its blanks and passes as well, so blanks at the ends do not
  // count.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "a template needs a name"},
      {"   ", "a template needs a name"},
      {repeat("é", 64), std::nullopt},
      {repeat("a", 65), "a template's name is at most 64 characters"},
      {"  " + repeat("a", 64) + "\t ", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(template_name_ok(name), want) << name;
}

TEST(TemplateSaved, WithoutEditorsIsTheClearedCopy) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  s.strips[0].section.comp.listen = true;
  s.templates = {tmpl(3, "Vox")};
  s.slot_preamps = {{StripId{1}, InputSlot::Primary, {}}, {StripId{7}, InputSlot::Primary, {}}};
  s.thermal = Thermal::Serious;
  // The expected state is built with clear_runtime itself, so what this test adds is the preamp
  // list: the entry of strip 7, which does not exist, must be gone, and nothing else may differ.
  MixerState want = s;
  clear_runtime(want);
  want.slot_preamps.pop_back();
  EXPECT_EQ(saved(s), want);
}

TEST(TemplateSaved, FoldsAndLeavesOutTheEditingStrip) {
  MixerState s = fresh();
  Template three = tmpl(3, "Vox", 500);
  three.file.strip.groups = {StripId{8}};
  const Template four = tmpl(4, "Gtr", 501);
  Strip editor = strip(9, "editing");
  // The editing strip differs from template 3 in name, groups, fader and pan, which shows for each
  // whose value wins: the template keeps its name and groups, the fader comes from the editor, and
  // the pan ends at 0.
  editor.edits = 3;
  editor.fader_db = -7.0f;
  editor.pan = 0.4f;
  editor.groups = {StripId{2}};
  editor.inserts = {InsertKind{vst("a.vst3")}};
  s.strips = {strip(1), editor, strip(2)};
  // Routes 1 and 2 touch strip 9 from either side and must vanish with it; route 3 joins two
  // strips that stay.
  s.connections = {route(1, 1, 9), route(2, 9, 2), route(3, 1, 2)};
  s.templates = {three, four};
  // The editor has plug-in settings in the state, yet the saved file must hold none, because
  // saved() folds with no_states.
  s.plugin_states = {PluginState{StripId{9}, 0, InsertKind{vst("a.vst3")}, blob("x")}};
  const MixerState out = saved(s);
  ASSERT_EQ(out.templates.size(), 2u);
  const StripFile& file = out.templates[0].file;
  EXPECT_EQ(file.strip.id, StripId{500});
  EXPECT_EQ(file.strip.name, "Vox");
  EXPECT_EQ(file.strip.groups, std::vector<StripId>{StripId{8}});
  EXPECT_EQ(file.strip.fader_db, -7.0f);
  EXPECT_EQ(file.strip.pan, 0.0f);
  EXPECT_FALSE(file.strip.edits);
  EXPECT_TRUE(file.states.empty());
  EXPECT_TRUE(file.inputs.empty() && file.outputs.empty());
  EXPECT_EQ(out.templates[1], four);
  EXPECT_EQ(out.strips.size(), 2u);
  EXPECT_EQ(out.connections, Connections{route(3, 1, 2)});
  // Nobody edits template 4, so there is nothing to fold.
  EXPECT_FALSE(fold_template(s, four, no_states));
}

TEST(TemplateFiles, TakeSeparatesThePluginSettings) {
  Templates list = {tmpl(1, "A"), tmpl(2, "B"), tmpl(3, "C")};
  // Settings are put in both places a file can hold them, its own list and that of a send strip,
  // so clearing only one would fail.
  for (auto& t : list) {
    t.file.states.emplace_back(0, InsertKind{vst("a.vst3")}, blob(t.name));
    SendStripFile send{
        strip(7), {{0, InsertKind{vst("b.vst3")}, blob("send")}}, route(1, 1000, 7), {}};
    t.file.send_strips.push_back(send);
  }
  // Kept for comparison, since the call changes the list in place.
  const Templates before = list;
  const auto files = take_template_files(list);
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].first, before[i].id);
    EXPECT_EQ(files[i].second, before[i].file);
    EXPECT_TRUE(list[i].file.states.empty());
    EXPECT_TRUE(list[i].file.send_strips[0].states.empty());
    EXPECT_EQ(list[i].file.strip, before[i].file.strip);
  }
}

TEST(TemplatesAcross, CapNamesAndOpenTemplates) {
  MixerState receiving = fresh();
  // Ids 0 to 63 fill the list to its limit, so the id of each template equals the number in its
  // name.
  for (std::uint32_t i = 0; i < 64; ++i)
    receiving.templates.push_back(tmpl(i, "T" + std::to_string(i)));
  receiving.next_template = 64;
  receiving.next_id = 77;
  MixerState source = fresh();
  // "New" would need a further place and is refused with a notice. "T10" exists by name, takes id
  // 10 and is accepted despite the full list.
  source.templates = {tmpl(5, "New"), tmpl(6, "T10")};
  auto [got, notices] = loaded_templates(receiving, source);
  EXPECT_EQ(notices, std::vector<std::string>{"template New: at most 64"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 10u);
  EXPECT_EQ(got[0].file.strip.id, StripId{77});

  // Open for editing here: left out, but the others still refer to it.
  receiving.templates.resize(3);
  // Marks T1, id 1 here, as open. Only T0 to T2 are left, so there is room again, but
  // next_template is still 64 and "Other" gets that id.
  Strip editor = strip(50);
  editor.edits = 1;
  receiving.strips = {editor};
  source.templates = {tmpl(5, "T1"), tmpl(6, "Other")};
  // Source id 5 is T1 and becomes 1 although T1 itself is left out; 99 belongs to no source
  // template and disappears without a notice.
  source.templates[1].auto_to = {5, 99};
  source.templates[1].shared_to = {5};
  std::tie(got, notices) = loaded_templates(receiving, source);
  EXPECT_EQ(notices, std::vector<std::string>{"template T1: it is open"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 64u);
  EXPECT_EQ(got[0].auto_to, std::vector<std::uint32_t>{1});
  EXPECT_EQ(got[0].shared_to, std::vector<std::uint32_t>{1});
}

TEST(TemplatesAcross, AutomixSoloAndControlReferences) {
  MixerState source = fresh();
  source.automix = {AutomixGroup{"Panel", true}, AutomixGroup{"", true}};
  source.solo_buses = {SoloBus{"Drums"}};
  Strip vca = strip(30, "VCA");
  vca.group = Group{};
  source.strips = {vca};
  Template t = tmpl(5, "Vox");
  t.file.strip.automix = Automix{2, -3.0f};  // past the list: "Automix 3"
  t.file.strip.solo_to = {0, 1, 2};          // main, "Drums", a bus that is not there ("Solo 3")
  // Strip 30 has a counterpart in the receiving state, strip 40 of the same name and also with a
  // group. Strip 31 is in no state, so its notice can only say "?".
  t.file.strip.groups = {StripId{30}, StripId{31}};
  source.templates = {t};

  MixerState receiving = fresh();
  // The source's group 2 lies past its list and is labelled "Automix 3". The third group here has
  // no name and gets the same label, so the two match at index 2.
  receiving.automix = {AutomixGroup{"A"}, AutomixGroup{"B"}, AutomixGroup{""}};
  receiving.solo_buses = {SoloBus{"Drums"}};
  Strip here = strip(40, "VCA");
  here.group = Group{};
  receiving.strips = {here};
  auto [got, notices] = loaded_templates(receiving, source);
  ASSERT_EQ(got.size(), 1u);
  const Strip& s = got[0].file.strip;
  ASSERT_TRUE(s.automix);
  EXPECT_EQ(s.automix->group, 2);
  EXPECT_EQ(s.solo_to, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(s.groups, std::vector<StripId>{StripId{40}});
  EXPECT_EQ(notices, (std::vector<std::string>{"template Vox: no solo bus Solo 3",
                                               "template Vox: no control strip ?"}));

  // With the unnamed group gone only "A" and "B" remain, and automix is dropped. Its notice comes
  // first because automix is handled before the solo buses and control strips.
  receiving.automix.pop_back();
  std::tie(got, notices) = loaded_templates(receiving, source);
  EXPECT_FALSE(got[0].file.strip.automix);
  EXPECT_EQ(notices.front(), "template Vox: no Automix group Automix 3");
}

// The strip already there is called "Vocal 2", so the number 2 is taken for template 7, and
// next_id is set past its id.
MixerState with_vocal() {
  MixerState s = fresh();
  s.strips = {strip(1, "Vocal 2")};
  s.next_id = 2;
  s.next_conn = 10;
  s.templates = {tmpl(7, "Vocal")};
  s.next_template = 8;
  return s;
}

TEST(TemplateAdd, NamesTakeTheLowestFreeNumbers) {
  const MixerState s = with_vocal();
  StripFile file = s.templates[0].file;
  file.strip.fader_db = 2.0f;
  file.states.emplace_back(0, InsertKind{vst("a.vst3")}, blob("x"));
  file.strip.inserts = {InsertKind{vst("a.vst3")}};
  const auto added = add_from_template(s, 7, file, 3, std::nullopt, fake_arms());
  ASSERT_TRUE(added) << added.error();
  MixerState out = s;
  apply(out, added->delta);
  std::vector<std::string> names;
  // The older "Vocal 2" was not made from the template and has no template_, so only the new
  // strips are collected.
  for (const auto& x : out.strips)
    if (x.template_ == 7u) {
      names.push_back(x.name);
      EXPECT_EQ(x.inserts.front(), file.strip.inserts.front());
    }
  EXPECT_EQ(names, (std::vector<std::string>{"Vocal 1", "Vocal 3", "Vocal 4"}));
  // The file holds one plug-in setting, and each of the three strips needs it loaded for itself.
  EXPECT_EQ(added->plugin_states.size(), 3u);
}

TEST(TemplateAdd, NewStripsStartDown) {
  MixerState s = with_vocal();
  const auto added = add_from_template(s, 7, s.templates[0].file, 1, std::nullopt, fake_arms());
  ASSERT_TRUE(added) << added.error();
  const auto& list = std::get<delta::Batch>(added->delta).list;
  ASSERT_FALSE(list.empty());
  // Looks at the delta that creates the strip, not at the final state: it must already have the
  // fader at the floor, before later deltas in the batch bring the file's values.
  const Strip& first = std::get<delta::Strip>(list[0]).strip;
  EXPECT_EQ(first.fader_db, -90.0f);
  EXPECT_EQ(first.template_, 7u);
}

TEST(TemplateAdd, LongNamesAreCutForTheirNumber) {
  const std::string name = repeat("x", 64);
  // The number and its space come out of the 64: " 1" leaves 62 characters of the name, " 10"
  // leaves 61.
  EXPECT_EQ(numbered_name(name, 1), repeat("x", 62) + " 1");
  EXPECT_EQ(numbered_name(name, 10), repeat("x", 61) + " 10");
  EXPECT_EQ(numbered_name("Vocal", 2), "Vocal 2");
}

TEST(TemplateAdd, PlaceRefusalsAndCount) {
  MixerState s = with_vocal();
  s.layers.resize(2);
  const auto placed =
      add_from_template(s, 7, s.templates[0].file, 2, cmd::LayerSlot{1, 3}, fake_arms());
  ASSERT_TRUE(placed) << placed.error();
  const auto& list = std::get<delta::Batch>(placed->delta).list;
  ASSERT_TRUE(std::holds_alternative<delta::StripAt>(list[0]));
  EXPECT_EQ(std::get<delta::StripAt>(list[0]).layer, 1);
  EXPECT_EQ(std::get<delta::StripAt>(list[0]).slot, 3);
  std::size_t strip_at = 0;
  // Adds 1 for each match; with two strips asked for, only the first may be placed in the slot.
  for (const auto& d : list) strip_at += std::holds_alternative<delta::StripAt>(d);
  EXPECT_EQ(strip_at, 1u);

  EXPECT_EQ(add_from_template(s, 99, s.templates[0].file, 1, std::nullopt, fake_arms()).error(),
            "no such template");
  // A count of zero is no error: the result is a batch with nothing in it.
  const auto none = add_from_template(s, 7, s.templates[0].file, 0, std::nullopt, fake_arms());
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::get<delta::Batch>(none->delta).list.empty());

  // Close to the top of the 32-bit range, so a request for two strips must run out of ids and fail
  // as a whole.
  s.next_id = 4294967287u;
  EXPECT_EQ(add_from_template(s, 7, s.templates[0].file, 2, std::nullopt, fake_arms()).error(),
            "no more strip ids in this session");
}

TEST(TemplateAdd, WithTheRealChecksAndRoutes) {
  // Template 7 feeds the strips of template 8 automatically.
  MixerState s = with_vocal();
  s.templates[0].auto_to = {8};
  s.templates.push_back(tmpl(8, "Bus"));
  // Stands for a strip made earlier from template 8, the one that auto_to points at; next_id moves
  // past it so that the new strips do not take its id.
  Strip bus = strip(5, "Bus 1");
  bus.template_ = 8;
  s.strips.push_back(bus);
  s.next_id = 6;
  // No judge is passed, so the default one decides, unlike in the tests that hand in fake_arms().
  const auto added = add_from_template(s, 7, s.templates[0].file, 2, std::nullopt);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->notices.empty()) << added->notices.front();
  MixerState out = s;
  apply(out, added->delta);
  std::vector<StripId> made;
  for (const auto& x : out.strips)
    if (x.template_ == 7u) made.push_back(x.id);
  ASSERT_EQ(made.size(), 2u);
  // Each of the two new strips needs its own route into strip 5, not just the first.
  for (const StripId id : made) {
    const bool routed =
        std::any_of(out.connections.begin(), out.connections.end(), [&](const Connection& c) {
          return c.from == Source(source::Strip{id, send::Group{}}) &&
                 c.to == Dest(dest::Strip{StripId{5}});
        });
    EXPECT_TRUE(routed) << id.value;
  }
}

TEST(TemplateLoad, NeverTouchesRoutesOrPan) {
  MixerState s = fresh();
  s.strips = {strip(1, "In"), strip(2, "Out"), strip(3, "Target")};
  // Differs from the pan of -1 in the file, so the final value tells which of the two was kept.
  s.strips[2].pan = 0.5f;
  s.connections = {route(1, 1, 3), route(2, 3, 2)};
  s.next_conn = 5;
  StripFile file;
  file.strip = strip(100, "Vox");
  file.strip.pan = -1.0f;
  file.strip.fader_db = -10.0f;
  // These routes join the file's strip 100 to strips 1 and 2, which do exist here. They could be
  // made, so the unchanged connections show that they are left out on purpose.
  file.inputs = {route(9, 2, 100)};
  file.outputs = {route(8, 100, 1)};
  const auto loaded = template_load(s, StripId{3}, file, fake_arms());
  ASSERT_TRUE(loaded) << loaded.error();
  MixerState out = s;
  apply(out, loaded->delta);
  EXPECT_EQ(out.connections, s.connections);
  EXPECT_EQ(out.strips[2].pan, 0.5f);
  // Name and fader do come from the file, which shows that the load took effect and did not merely
  // leave the strip alone.
  EXPECT_EQ(out.strips[2].name, "Vox");
  EXPECT_EQ(out.strips[2].fader_db, -10.0f);
}

}  // namespace
}  // namespace proto
