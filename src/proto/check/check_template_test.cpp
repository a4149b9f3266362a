/*
 * Runs the template commands against a small console and compares each outcome's text with a
 * refusal, "nothing" or an expected delta. console() supplies the base state, and tests that need
 * a limit reached copy it and change what they need. Expected templates are built with tmpl or
 * copied from the state and turned into delta text by template_json. delta_for only decides, so
 * one state serves many rows, while run_command also applies the outcome to a local copy. The last
 * test mixes strip and template commands at random and keeps an engine state and a mirror state
 * equal after each applied delta.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace check_template_test {

using namespace check_testing;

// `want` holds the complete outcome text, so a row pins the wording of a refusal and the order of
// the fields in a delta, not just whether the command was accepted.
struct Case {
  std::string what;
  Command command;
  std::string want;
};

void expect_cases(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << c.what;
}

Template tmpl(std::uint32_t id, std::string name, std::vector<std::uint32_t> auto_to = {},
              std::vector<std::uint32_t> shared_to = {}) {
  Template t;
  t.id = id;
  t.name = std::move(name);
  // Adding the template id to 4000000000 gives each stored strip its own id, far above the
  // console's strips, so the two can't be mistaken for each other.
  t.file.strip = strip(4000000000u + id, "T");
  t.auto_to = std::move(auto_to);
  t.shared_to = std::move(shared_to);
  return t;
}

// Templates 1 Drums (routes to 2 and 3, shared to 3 and 2), 2 Vox and 3 Keys; strip 1 a
// channel of Drums, 2 its send strip, 3 a control strip, 4 a channel of no template and 5
// the editor of Keys; one automix group.
MixerState console() {
  MixerState s = fresh();
  // Drums lists its shares as 3, 2 and its routes as 2, 3. The different order shows up when a
  // command rebuilds one list from the other instead of keeping it.
  s.templates = {tmpl(1, "Drums", {2, 3}, {3, 2}), tmpl(2, "Vox"), tmpl(3, "Keys")};
  s.next_template = 4;
  Strip ch = strip(1);
  ch.template_ = 1;
  Strip send = strip(2);
  send.send_of = StripId{1};
  // The only control strip, and so the only id that survives as a group membership in the tests
  // below.
  Strip control = strip(3);
  control.group = Group{};
  Strip editor = strip(5);
  editor.edits = 3;
  s.strips = {ch, send, control, strip(4), editor};
  // One above the highest strip id, so the next strip made from this state is 6.
  s.next_id = 6;
  // With a single group, automix group 0 is valid and 1 is the first to be refused.
  s.automix = {AutomixGroup{"A", true}};
  return s;
}

std::string template_json(const Template& t) {
  return R"({"Template":)" + json(t) + "}";
}

TEST(CheckTemplateTest, NewTemplateChecksInOrder) {
  const MixerState s = console();
  MixerState many = console();
  // Starts from the three templates of the console and adds 61 with ids from 103 and names from
  // "x3", so neither ids nor names clash and only the count is at its limit.
  while (many.templates.size() < 64)
    many.templates.push_back(tmpl(100 + static_cast<std::uint32_t>(many.templates.size()),
                                  "x" + std::to_string(many.templates.size())));
  MixerState no_ids = console();
  // The template id limit is tested apart from the count: this state has just three templates.
  no_ids.next_template = 4294967295u;

  const std::string long_name(65, 'a');
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";  // 64 characters in 128 bytes

  Template made;
  made.id = 4;
  made.name = wide;
  // Built from the same state that the command sees, so the expected strip has the same id, name
  // and fader as the one the command makes.
  made.file.strip = added_strip(s, Width::Mono);
  EXPECT_EQ(made.file.strip.id, StripId{6});
  EXPECT_EQ(made.file.strip.fader_db, -90.0f);

  Template lower = made;
  lower.name = "vox";
  // " \t " counts as no name, because white space at the ends is dropped before judging. The last
  // row passes 67 characters, two spaces and a newline around 64, and is accepted: the limit
  // applies to the trimmed name and counts characters, not the 128 bytes.
  expect_cases(s, {
                      {"blank", cmd::NewTemplate{" \t "}, "refused: a template needs a name"},
                      {"too long", cmd::NewTemplate{long_name},
                       "refused: a template's name is at most 64 characters"},
                      {"taken once trimmed", cmd::NewTemplate{"  Vox "},
                       "refused: Vox is another template's name"},
                      {"names differ by case", cmd::NewTemplate{"vox"}, template_json(lower)},
                      {"trimmed and 64 characters", cmd::NewTemplate{"  " + wide + "\n"},
                       template_json(made)},
                  });
  EXPECT_EQ(text(delta_for(many, cmd::NewTemplate{"Free"})), "refused: at most 64 templates");
  // "Vox" is taken and the list is full, so both refusals would fit.
  EXPECT_EQ(text(delta_for(many, cmd::NewTemplate{"Vox"})),
            "refused: Vox is another template's name")
      << "the name is checked before the count";
  EXPECT_EQ(text(delta_for(no_ids, cmd::NewTemplate{"Free"})),
            "refused: no more template ids in this session");

  // The new template and its strip take their ids from the state, and both counters move.
  MixerState run = s;
  ASSERT_TRUE(run_command(run, cmd::NewTemplate{"Bass"}).has_delta());
  EXPECT_EQ(run.templates.back().name, "Bass");
  // next_template goes from 4 to 5 and next_id from 6 to 7, the second because of the strip stored
  // in the template.
  EXPECT_EQ(run.next_template, 5u);
  EXPECT_EQ(run.next_id, 7u);
}

TEST(CheckTemplateTest, LookupsMovesSharesAndDeletes) {
  const MixerState s = console();
  // "nothing" on the watch and route rows means that the check passed; these commands have no
  // delta of their own. The moves take positions, so with three templates 0 to 2 are valid and 3
  // is refused on either side. Drums already shares 2, and sharing it again leaves the order 3, 2
  // alone. Keys has an editor, so deleting it also removes strip 5, while Vox goes by itself.
  expect_cases(
      s, {
             {"watch", cmd::WatchTemplate{2}, "nothing"},
             {"watch missing", cmd::WatchTemplate{9}, "refused: no such template"},
             {"routes", cmd::ApplyRoutes{3}, "nothing"},
             {"routes missing", cmd::ApplyRoutes{9}, "refused: no such template"},
             {"strip routes", cmd::ApplyStripRoutes{StripId{1}}, "nothing"},
             {"strip routes of a send strip", cmd::ApplyStripRoutes{StripId{2}},
              "refused: that channel has no template"},
             {"strip routes of no template", cmd::ApplyStripRoutes{StripId{4}},
              "refused: that channel has no template"},
             {"strip routes of an editor", cmd::ApplyStripRoutes{StripId{5}},
              "refused: that channel has no template"},
             {"strip routes of nothing", cmd::ApplyStripRoutes{StripId{9}},
              "refused: that channel has no template"},
             {"move 2 to 2", cmd::MoveTemplate{2, 2}, "nothing"},
             {"move 0 to 3", cmd::MoveTemplate{0, 3}, "refused: no such template"},
             {"move 3 to 0", cmd::MoveTemplate{3, 0}, "refused: no such template"},
             {"move 0 to 2", cmd::MoveTemplate{0, 2}, R"({"TemplateMoved":{"from":0,"to":2}})"},
             {"share missing", cmd::SetTemplateShared{9, 2, true}, "refused: no such template"},
             {"share off route", cmd::SetTemplateShared{2, 1, true},
              "refused: turn that route on first"},
             {"unshare unshared", cmd::SetTemplateShared{2, 1, false}, "nothing"},
             {"share shared", cmd::SetTemplateShared{1, 2, true}, "nothing"},
             {"unshare", cmd::SetTemplateShared{1, 3, false},
              template_json(tmpl(1, "Drums", {2, 3}, {2}))},
             {"delete missing", cmd::DeleteTemplate{9}, "refused: no such template"},
             {"delete", cmd::DeleteTemplate{2}, R"({"TemplateRemoved":2})"},
             {"delete under edit", cmd::DeleteTemplate{3},
              R"({"Batch":[{"TemplateRemoved":3},{"StripRemoved":5}]})"},
         });

  // Sharing again puts the template at the end, whatever place it had.
  MixerState one = s;
  one.templates[0].shared_to = {3};
  // Here 2 comes after 3 although the routes list it first, so the share order follows the
  // commands and not the routes.
  EXPECT_EQ(text(delta_for(one, cmd::SetTemplateShared{1, 2, true})),
            template_json(tmpl(1, "Drums", {2, 3}, {3, 2})));

  MixerState run = s;
  ASSERT_TRUE(run_command(run, cmd::DeleteTemplate{3}).has_delta());
  EXPECT_EQ(run.templates.size(), 2u);
  EXPECT_EQ(run.strips.size(), 4u);
  // Drums routed to 2 and 3. The delta names only the removed template, so applying it has to take
  // 3 out of the other templates' routes.
  EXPECT_EQ(run.templates[0].auto_to, std::vector<std::uint32_t>{2});
}

TEST(CheckTemplateTest, SetTemplateChecksInOrder) {
  MixerState s = console();
  // Adds seventeen templates, 10 to 26, so that a list one over the limit of sixteen can be made
  // from existing ids. With fewer, the missing target would be refused first.
  for (std::uint32_t id = 10; id < 27; ++id)
    s.templates.push_back(tmpl(id, "t" + std::to_string(id)));
  std::vector<std::uint32_t> sixteen;
  for (std::uint32_t id = 10; id < 26; ++id) sixteen.push_back(id);
  std::vector<std::uint32_t> seventeen = sixteen;
  seventeen.push_back(26);
  std::vector<std::uint32_t> sixteen_twice = sixteen;
  // Thirty-two entries but sixteen different ids, which must pass because repeats are dropped
  // before counting.
  sixteen_twice.insert(sixteen_twice.end(), sixteen.begin(), sixteen.end());

  const auto set = [](std::uint32_t id, std::string name, std::vector<std::uint32_t> to) {
    return cmd::SetTemplate{id, std::move(name), std::move(to)};
  };
  Template renamed = s.templates[0];
  renamed.name = "Kit";
  // The command gives {3, 3}, which becomes one route. Drums shared 3 and 2, and since 2 is no
  // longer a route only the share to 3 stays.
  renamed.auto_to = {3};
  renamed.shared_to = {3};
  Template wide = s.templates[1];
  wide.auto_to = sixteen;

  // Targets are checked one by one in list order. In {2, 9, 1} the missing 9 is met before the
  // template's own id 1, so the refusal is about 9. The unchanged row gives " Drums " and {2, 3,
  // 2}; trimmed and without the repeat they equal the stored values, so no delta is sent.
  expect_cases(
      s, {
             {"missing before the name", set(9, "", {}), "refused: no such template"},
             {"blank", set(1, "  ", {}), "refused: a template needs a name"},
             {"too long", set(1, std::string(65, 'x'), {}),
              "refused: a template's name is at most 64 characters"},
             {"another's name", set(1, " Vox", {}), "refused: Vox is another template's name"},
             {"itself", set(1, "Drums", {2, 1}), "refused: a template routes to other templates"},
             {"missing target", set(1, "Drums", {2, 9, 1}), "refused: no such template"},
             {"seventeen", set(2, "Vox", seventeen), "refused: at most 16 auto-routes"},
             {"its own name, unchanged", set(1, " Drums ", {2, 3, 2}), "nothing"},
             {"renamed, shares cut to the routes", set(1, "Kit", {3, 3}), template_json(renamed)},
             {"sixteen given twice", set(2, "Vox", sixteen_twice), template_json(wide)},
         });
}

TEST(CheckTemplateTest, SetTemplateStripWithoutAnEditor) {
  const MixerState s = console();
  // Template 2 has no editor, so the rows below change its stored strip directly. The -10 dB fader
  // differs from the stored one, which makes sure that there is a delta to compare.
  const auto edit = [](std::uint32_t id) {
    cmd::SetTemplateStrip c;
    c.id = id;
    c.fader_db = -10.0f;
    c.send_tap = tap::PreFader{};
    return c;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // The first two commands carry a second fault that is checked later: group 1 comes with a weight
  // that isn't a number, and the infinite weight with a fader that isn't one. The refusals then
  // show the order group, weight, fader.
  auto bad_group = edit(2);
  bad_group.automix = Automix{1, nan};
  auto bad_weight = edit(2);
  bad_weight.automix = Automix{0, inf};
  bad_weight.fader_db = nan;
  auto bad_fader = edit(2);
  bad_fader.fader_db = nan;
  EXPECT_EQ(text(delta_for(s, edit(9))), "refused: no such template");
  EXPECT_EQ(text(delta_for(s, bad_group)), "refused: no such automix group");
  EXPECT_EQ(text(delta_for(s, bad_weight)), "refused: automix weight is not a number");
  EXPECT_EQ(text(delta_for(s, bad_fader)), "refused: fader is not a number");

  // Values out of range are held and unknown looks, taps and groups repaired.
  struct Repair {
    std::string what;
    std::function<void(cmd::SetTemplateStrip&)> command;
    std::function<void(Strip&)> stored;
  };
  // Limits are tested on both sides where a value is dropped: colour 23 and icon 174 stay, 24 and
  // 175 go. Numbers out of range are held instead, so 40 dB becomes 10, -400 becomes -90 and a
  // weight of -99 becomes -15.
  const std::vector<Repair> repairs = {
      {"fader above", [](auto& c) { c.fader_db = 40; }, [](Strip& x) { x.fader_db = 10; }},
      {"fader below", [](auto& c) { c.fader_db = -400; }, [](Strip& x) { x.fader_db = -90; }},
      {"weight",
       [](auto& c) {
         c.automix = Automix{0, -99};
       },
       [](Strip& x) {
         x.automix = Automix{0, -15};
       }},
      {"colour 23 kept", [](auto& c) { c.color = 23; }, [](Strip& x) { x.color = 23; }},
      {"colour 24 dropped", [](auto& c) { c.color = 24; }, [](Strip&) {}},
      {"icon 174 kept", [](auto& c) { c.icon = 174; }, [](Strip& x) { x.icon = 174; }},
      {"icon 175 dropped", [](auto& c) { c.icon = 175; }, [](Strip&) {}},
      {"tap after the fader",
       [](auto& c) { c.send_tap = tap::AfterStage{strip_dsp::params::Stage::Fader}; },
       [](Strip&) {}},
      {"tap after the inserts",
       [](auto& c) { c.send_tap = tap::AfterStage{strip_dsp::params::Stage::Inserts}; },
       [](Strip&) {}},
      {"tap after the EQ kept",
       [](auto& c) { c.send_tap = tap::AfterStage{strip_dsp::params::Stage::Eq}; },
       [](Strip& x) { x.send_tap = tap::AfterStage{strip_dsp::params::Stage::Eq}; }},
      {"tap after slot 9", [](auto& c) { c.send_tap = tap::AfterInsert{9}; },
       [](Strip& x) { x.send_tap = tap::AfterInsert{4}; }},
      {"groups: only control strips, sorted, once",
       [](auto& c) {
         // 4 is a channel, 9 doesn't exist and 3 is given twice, so only a single 3 is left.
         c.groups = {StripId{3}, StripId{4}, StripId{9}, StripId{3}};
       },
       [](Strip& x) { x.groups = {StripId{3}}; }},
      {"width, takes",
       [](auto& c) {
         c.width = Width::Stereo;
         c.takes = SendKind::Pre;
       },
       [](Strip& x) {
         x.width = Width::Stereo;
         x.takes = SendKind::Pre;
       }},
  };
  for (const auto& r : repairs) {
    auto c = edit(2);
    r.command(c);
    Template want = s.templates[1];
    // Set before r.stored runs, because the fader rows replace it with their own value.
    want.file.strip.fader_db = -10.0f;
    r.stored(want.file.strip);
    EXPECT_EQ(text(delta_for(s, c)), template_json(want)) << r.what;
  }

  // Setting what the stored strip already holds changes nothing.
  MixerState same = s;
  // The stored strip now holds what edit(2) asks for, so the comparison after the repairs finds no
  // difference.
  same.templates[1].file.strip.fader_db = -10.0f;
  EXPECT_EQ(text(delta_for(same, edit(2))), "nothing");
}

TEST(CheckTemplateTest, SetTemplateStripGoesThroughTheEditingStrip) {
  const MixerState s = console();
  // Strip 5, the editor of Keys, stands at index 4 of the console's strips.
  const Strip& editor = s.strips[4];
  cmd::SetTemplateStrip c;
  c.id = 3;
  c.fader_db = -10.0f;
  // 30 is above the last colour, so it is dropped and the expected strip below stays without one.
  c.color = 30;
  Strip edited = editor;
  edited.fader_db = -10.0f;
  // The expected text comes from the same SetStrip path that the command uses. The ASSERT then
  // pins it to a plain "Strip" delta, so the comparison below can't agree on an empty outcome.
  const std::string set = text(delta_unchecked(s, cmd::SetStrip{edited}));
  ASSERT_EQ(set, R"({"Strip":)" + json(edited) + "}");
  EXPECT_EQ(text(delta_for(s, c)), set) << "same memberships: the edit alone";

  // New memberships also go into the stored strip, so later channels join them; the strip
  // edit decides what the editing strip itself keeps.
  c.groups = {StripId{3}};
  edited.groups = {StripId{3}};
  const Outcome own = delta_unchecked(s, cmd::SetStrip{edited});
  ASSERT_TRUE(own.has_delta());
  Template stored = s.templates[2];
  stored.file.strip.groups = {StripId{3}};
  // The strip edit stands first in the batch and the template update second. The expected template
  // differs from the stored one in its groups alone: the -10 dB fader stays with the editor.
  EXPECT_TRUE(text(delta_for(s, c)) ==
              R"({"Batch":[)" + json(own.delta()) + "," + template_json(stored) + "]}");

  // The strip edit's refusal is the outcome.
  MixerState broken = s;
  // The faulty trim sits in the editor's strip and not in the command. SetStrip checks the whole
  // strip, so it is refused there, and the template update that the new memberships call for is
  // dropped as well.
  broken.strips[4].trim_db = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(text(delta_for(broken, c)), "refused: trim is not a number");

  MixerState run = s;
  ASSERT_TRUE(run_command(run, c).has_delta());
  EXPECT_EQ(run.strips[4].fader_db, -10.0f);
  // Only the memberships are checked on the template, as the fader went to the editor.
  EXPECT_EQ(run.templates[2].file.strip.groups, std::vector<StripId>{StripId{3}});
}

TEST(CheckTemplateTest, AddFromTemplateChecksInOrder) {
  const MixerState s = console();
  const auto add = [](std::uint32_t t, std::uint16_t count,
                      std::optional<cmd::LayerSlot> at = std::nullopt) {
    return cmd::AddFromTemplate{t, count, at};
  };
  MixerState crowded = console();
  // 2040 strips and 8 more make exactly 2048, which is still allowed; 9 more are too many. The
  // refused command also names a missing template, which would be reported if the count weren't
  // checked first.
  crowded.strips.resize(2040);
  MixerState ids = console();
  // Each strip reserves nine ids, itself and its send strips. Three strips end exactly on
  // 4294967287, the last value accepted, and a fourth goes past it.
  ids.next_id = 4294967287u - 9 * 3;

  // Only the starting slot is checked, so 32 strips may begin at slot 15, the last of a layer.
  // Success is "nothing", as this command has no delta of its own here.
  expect_cases(s, {
                      {"missing", add(9, 1), "refused: no such template"},
                      {"none", add(1, 0), "refused: 1 to 32 strips at a time"},
                      {"33", add(1, 33), "refused: 1 to 32 strips at a time"},
                      {"bad slot", add(1, 1, cmd::LayerSlot{1, 0}), "refused: no such layer slot"},
                      {"one", add(1, 1), "nothing"},
                      {"32 at a slot", add(1, 32, cmd::LayerSlot{0, 15}), "nothing"},
                  });
  EXPECT_EQ(text(delta_for(crowded, add(1, 8))), "nothing");
  EXPECT_EQ(text(delta_for(crowded, add(9, 9))), "refused: The console is full: 2048 strips")
      << "the count comes first";
  EXPECT_EQ(text(delta_for(ids, add(1, 3))), "nothing");
  EXPECT_EQ(text(delta_for(ids, add(1, 4))), "refused: no more strip ids in this session");
  MixerState last = console();
  // In 32 bits, 4294967295 plus 9 times 32 would wrap to 287 and look like plenty of room.
  last.next_id = 4294967295u;
  EXPECT_EQ(text(delta_for(last, add(1, 32))), "refused: no more strip ids in this session")
      << "no wrap past the last id";
}

// Strip and template commands in random order: the engine applies each delta, a mirror
// applies it after the wire, and the mirror's own check answers as the engine's did.
TEST(CheckTemplateTest, StripAndTemplateDeltasKeepMirrorsEqual) {
  int applied = 0;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    // The sequence depends on the seed alone, so the seed and step in a failure message are enough
    // to repeat it.
    serde::testing::Random r(seed);
    MixerState engine = console();
    // With two layers, a layer drawn below 3 is sometimes missing, and a slot drawn below 17 is
    // sometimes the invalid 16.
    engine.layers.resize(2);
    // The mirror starts from the engine's JSON, so a field lost in the state's round trip makes
    // the two differ from the start.
    MixerState mirror = *serde::from_json<MixerState>(serde::to_json(engine));
    // Usually picks a template that exists at this moment, so that commands get past their
    // lookups. About one draw in six, or when there are none, is a plain number that may name
    // nothing, which keeps the refusals covered. Testing for an empty list first also avoids
    // indexing into it.
    const auto tid = [&]() -> std::uint32_t {
      if (engine.templates.empty() || r.below(6) == 0)
        return static_cast<std::uint32_t>(r.below(8));
      return engine.templates[r.below(engine.templates.size())].id;
    };
    const auto sid = [&] {
      if (engine.strips.empty() || r.below(6) == 0)
        return StripId{static_cast<std::uint32_t>(r.below(20))};
      return engine.strips[r.below(engine.strips.size())].id;
    };
    const auto width = [&] { return r.coin() ? Width::Mono : Width::Stereo; };
    for (int step = 0; step < 60; ++step) {
      Command command;
      switch (r.below(13)) {
        case 0:
          command = cmd::AddStrip{width()};
          break;
        case 1:
          command = cmd::AddChannel{width()};
          break;
        case 2:
          command = cmd::AddStripAt{width(), static_cast<std::uint16_t>(r.below(3)),
                                    static_cast<std::uint8_t>(r.below(17))};
          break;
        case 3:
          command = cmd::AddControlStrip{r.coin() ? std::optional<cmd::LayerSlot>{}
                                                  : cmd::LayerSlot{0, 3}};
          break;
        case 4:
          command = cmd::RemoveStrip{sid()};
          break;
        case 5:
          // Braced lists are evaluated from left to right, so the draws keep their order and a
          // seed gives the same command with every compiler.
          command = cmd::MoveChannels{{sid(), sid()}, sid()};
          break;
        case 6:
          // Just six names are in use here, so names clash often and the taken-name check is
          // reached.
          command = cmd::NewTemplate{"T" + std::to_string(r.below(6))};
          break;
        case 7:
          command = cmd::SetTemplate{tid(), "T" + std::to_string(r.below(6)), {tid(), tid()}};
          break;
        case 8:
          command = cmd::SetTemplateShared{tid(), tid(), r.coin()};
          break;
        case 9:
          command = cmd::MoveTemplate{static_cast<std::uint16_t>(r.below(4)),
                                      static_cast<std::uint16_t>(r.below(4))};
          break;
        case 10:
          command = cmd::DeleteTemplate{tid()};
          break;
        case 11: {
          cmd::SetTemplateStrip c;
          c.id = tid();
          // Gives -100 to 19 dB, which passes the fader's range of -90 to 10 at both ends. Colours
          // up to 29 likewise pass the last valid one, 23.
          c.fader_db = static_cast<float>(r.below(120)) - 100.0f;
          c.width = width();
          c.color = static_cast<std::uint8_t>(r.below(30));
          c.groups = {sid(), sid()};
          command = c;
          break;
        }
        // The remaining draw makes a random command of any kind, so commands without a case above
        // can turn up in the sequence too.
        default:
          command = r.make<Command>();
          break;
      }
      const Outcome decided = delta_for(engine, command);
      // The mirror has to give the same answer from its own state before anything is applied, and
      // refusals are compared too. ASSERT stops at the first difference, since later steps would
      // only repeat it.
      ASSERT_EQ(text(delta_for(mirror, command)), text(decided))
          << "seed " << seed << ": " << json(command);
      if (!decided.has_delta()) continue;
      ++applied;
      apply(engine, decided.delta());
      // The mirror applies the delta after a trip through JSON, while the engine applies the
      // original. A delta field that isn't written or read back therefore shows up as a difference
      // in the states.
      apply(mirror, *serde::from_json<Delta>(serde::to_json(decided.delta())));
      ASSERT_TRUE(mirror == engine) << "seed " << seed << " step " << step << ": " << json(command);
    }
  }
  // There are 30 times 60, or 1800 steps, and more than a third must give a delta. Without this
  // floor the test would also pass if nearly every command were refused and the two states were
  // hardly touched.
  EXPECT_GT(applied, 600) << "the sequences must mostly change the console";
}

}  // namespace check_template_test
}  // namespace proto
