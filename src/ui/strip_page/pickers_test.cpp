// The pickers' pure builders and the Copy Template preview against the engine's own rules.
#include "src/ui/app/strip/pickers.hpp"

#include <random>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/strip_page/strip_head.hpp"

namespace ui::edit {
namespace {

using proto::StripId;
namespace rt = proto::routing_testing;

TEST(StripTexts, PlaceRunningAndIntelTables) {
  // Strip 1 sits on two layers and is reported on the first of them. Layers with blank names are
  // called by their position counted from one, so strip 2 on the second layer gives "Layer 2".
  const std::vector<proto::Layer> layers{
      proto::Layer{"Band", {StripId{1}}}, proto::Layer{"  ", {StripId{2}, StripId{1}}},
      proto::Layer{"", {}}, proto::Layer{"\u00a0\u3000", {StripId{4}}}};
  auto far = proto::Layer{"Far", std::vector<std::optional<StripId>>(17)};
  far.slots[16] = StripId{3};  // past the 16 places of a layer
  auto with_far = layers;
  with_far.push_back(far);
  EXPECT_EQ(place_of(with_far, StripId{1}), "Band");
  EXPECT_EQ(place_of(with_far, StripId{2}), "Layer 2");
  EXPECT_EQ(place_of(with_far, StripId{3}), "Not on a layer");
  EXPECT_EQ(place_of(with_far, StripId{4}), "Layer 4") << "no-break and ideographic spaces";

  struct Run {
    std::uint32_t late, block;
    std::string text;
  };
  // A lateness equal to the block, or a block of 0, gives the one-block wording. Otherwise the
  // plugin block shown is a power of two no larger than the lateness: 128 for 192, and 2147483648
  // for 4294967295, where rounding up would no longer fit in 32 bits.
  for (const auto& c : std::vector<Run>{
           {192, 64, "Running \u00b7 192 samples later (plugin block 128)"},
           {64, 64, "Running \u00b7 one block (64 samples) later"},
           {500, 0, "Running \u00b7 one block (500 samples) later"},
           {4294967295u, 4294967295u, "Running \u00b7 one block (4294967295 samples) later"},
           {4294967295u, 1, "Running \u00b7 4294967295 samples later (plugin block 2147483648)"}})
    EXPECT_EQ(app::strip::running_text(c.late, c.block), c.text);

  // Wrapped in an optional because a place among the inserts can be empty, as the second row below
  // has it.
  const auto vst = [](std::string path) {
    return std::optional<proto::InsertKind>(proto::insert::Vst3{.path = std::move(path)});
  };
  const std::vector<proto::ScannedBundle> bundles{{.path = "/a.vst3", .intel = false},
                                                  {.path = "/intel.vst3", .intel = true}};
  struct Arch {
    proto::Inserts inserts;
    bool intel;
  };
  // Bundles are matched by the whole path: /elsewhere/intel.vst3 shares only its file name with
  // the Intel bundle and does not count. One Intel plugin among several is enough, and empty
  // places and inserts of another kind are passed over.
  for (const auto& c :
       std::vector<Arch>{{{vst("/intel.vst3")}, true},
                         {{std::nullopt, vst("/a.vst3"), vst("/intel.vst3")}, true},
                         {{vst("/a.vst3")}, false},
                         {{vst("/elsewhere/intel.vst3")}, false},
                         {{proto::InsertKind{proto::insert::TestDelay{}}, std::nullopt}, false}})
    EXPECT_EQ(app::strip::runs_intel(c.inserts, bundles), c.intel);
}

TEST(StripCells, ConnectedThroughAnyTapOrOwnSendStripElseTheRefusal) {
  // Strip 3 is a send strip of strip 1, so route 11 from 3 to 4 counts as Kick reaching Snare.
  // Route 10 leaves Kick at the input tap, while the cells below ask with a post send, so the two
  // sources are not equal and the match must rest on the strip.
  auto s = proto::check_testing::fresh();
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Bus"), rt::send_strip(3, 1),
              rt::channel(4, "Snare")};
  s.connections = {rt::route(10, 1, 2, rt::pre(proto::tap::Input{})), rt::route(11, 3, 4)};
  const proto::Source kick = proto::source::Strip{StripId{1}, proto::send::Post{0}};
  const auto cell = [&](const proto::Source& from, std::uint32_t to) {
    return app::strip::strip_cell(s, "L", "C", "D", from, proto::dest::Strip{StripId{to}}, 5);
  };
  // Another tap of the same strip.
  EXPECT_EQ(cell(kick, 2).connection, std::optional(proto::ConnId{10}));
  // Through its own send strip.
  EXPECT_EQ(cell(kick, 4).connection, std::optional(proto::ConnId{11}));
  EXPECT_EQ(cell(kick, 4).refusal, std::nullopt);
  // A loop the console refuses: no connection, the state's text.
  const auto loop = cell(proto::source::Strip{StripId{2}, proto::send::Post{0}}, 1);
  EXPECT_EQ(loop.connection, std::nullopt);
  // The text must be the one the model gives for the cell's own command, so the page and the
  // engine refuse in the same words.
  EXPECT_EQ(loop.refusal, proto::delta_for(s, loop.command).refusal_text());
  EXPECT_TRUE(loop.refusal.has_value());
  const proto::Source bus = proto::source::Strip{StripId{2}, proto::send::Post{0}};
  // Comparing the whole cell shows that the command is filled in even when it is refused.
  EXPECT_EQ(loop, (app::strip::Cell{"L", "C", "D",
                                    proto::cmd::Connect{bus, proto::dest::Strip{StripId{1}}},
                                    std::nullopt, loop.refusal, 5}));
  // A route that exists is never put to the checks: no refusal even where a new one would be.
  s.connections.push_back(rt::route(12, 2, 1));
  EXPECT_EQ(cell(proto::source::Strip{StripId{2}, proto::send::Post{0}}, 1).refusal, std::nullopt);
  EXPECT_EQ(cell(proto::source::Strip{StripId{2}, proto::send::Post{0}}, 1).connection,
            std::optional(proto::ConnId{12}));
}

TEST(ControlGroup, StripListOrderCaptionedByLayerOrNothing) {
  auto s = proto::check_testing::fresh();
  s.strips = {rt::control(5, proto::Group{}, "B"), rt::channel(1, "x"),
              rt::control(2, proto::Group{}, "A")};
  s.strips[0].color = 3;
  s.layers[0].slots = {StripId{2}};
  const auto g = app::strip::control_group(s);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first, "Control Strips");
  // Strip 5 comes before strip 2 because it does so in the strip list; neither id nor name sorts
  // them. The channel "x" is left out.
  EXPECT_EQ(g->second, (std::vector<StripChoice>{{StripId{5}, "B", 3, "Not on a layer"},
                                                 {StripId{2}, "A", std::nullopt, "Layer 1"}}));
  // Removes the first and the last strip, which are the two control strips. With only the channel
  // left the result is empty, not a group without choices.
  s.strips.erase(s.strips.begin());
  s.strips.pop_back();
  EXPECT_FALSE(app::strip::control_group(s));
}

// For random consoles, the preview's count of added connections is what the copy's commands
// add when the engine's rules run them: delta_for, apply, and the template's auto-routes for
// a strip that joined one.
TEST(TemplatePreview, AddedIsWhatTheCopysCommandsAddInTheEngine) {
  // The fixed seed makes the same 300 consoles on each run, so the round named in a failure can be
  // reached again.
  std::mt19937 rng(68);
  std::size_t with_routes = 0;
  for (int round = 0; round < 300; ++round) {
    auto s = proto::check_testing::fresh();
    const std::uint32_t n = 2 + rng() % 12;
    for (std::uint32_t i = 1; i <= n; ++i) {
      auto strip = rt::channel(i, "s" + std::to_string(i));
      if (rng() % 3 == 0) strip.template_ = 1 + rng() % 3;
      if (rng() % 7 == 0) strip.send_of = StripId{1 + static_cast<std::uint32_t>(rng() % i)};
      s.strips.push_back(strip);
    }
    for (std::uint32_t t = 1; t <= 3; ++t) {
      proto::Template tmpl{.id = t, .name = "T" + std::to_string(t)};
      // A template may route to itself as well as to the other two, and may have no auto-routes at
      // all.
      for (std::uint32_t u = 1; u <= 3; ++u)
        if (rng() % 2) tmpl.auto_to.push_back(u);
      s.templates.push_back(tmpl);
    }
    s.layers[0].slots.clear();
    // About one slot in four stays empty, and its strip is then on no layer. The edited strip can
    // be such a one, which also puts the case of a strip copied alone to the test.
    for (std::uint32_t i = 1; i <= n; ++i)
      if (rng() % 4)
        s.layers[0].slots.push_back(StripId{i});
      else
        s.layers[0].slots.push_back(std::nullopt);
    s.next_id = n + 1;
    const StripId edited{1 + static_cast<std::uint32_t>(rng() % n)};
    const std::size_t count = 1 + rng() % 16;
    const auto p = template_preview(s, std::nullopt, 0, edited, count);
    ASSERT_TRUE(p);

    // The commands run on a copy; s stays as the preview saw it and is the base for the count
    // below.
    auto engine = s;
    for (const auto& row : p->rows) {
      // Read from the running copy and not from s, so each row starts from what the rows before it
      // left.
      proto::Strip changed = *proto::find_strip(engine.strips, row.id);
      const auto before = changed.template_;
      changed.template_ = p->template_;
      auto o = proto::delta_for(engine, proto::cmd::SetStrip{changed});
      ASSERT_FALSE(o.refused()) << o.refusal();
      // A command that changes nothing has no delta: there is nothing to apply, and the strip
      // joins no template.
      if (!o.has_delta()) continue;
      proto::apply(engine, o.delta());
      // Only a strip that joins a template gets routes, not one that keeps its template or loses
      // it. auto_routes is asked after the change is applied, so it sees the strip in its new
      // template.
      if (p->template_ && p->template_ != before)
        proto::apply(engine, proto::auto_routes(engine, row.id).batch);
    }
    // The sizes are unsigned, so a plain difference would wrap to a huge number if the commands
    // had removed connections; that case counts as 0.
    const auto grew = engine.connections.size() > s.connections.size()
                          ? engine.connections.size() - s.connections.size()
                          : 0;
    ASSERT_EQ(p->added, grew) << "round " << round;
    // Adds 1 for a round with routes, however many there are. If nearly all rounds compared 0 with
    // 0, the test would prove little.
    with_routes += p->added > 0;
  }
  EXPECT_GT(with_routes, 20u) << "the consoles exercise the auto-routes";
}

TEST(TemplatePreview, RowsChangingAndTheSentence) {
  auto s = proto::check_testing::fresh();
  s.strips = {rt::channel(1, "A"), rt::channel(2, "B"), rt::send_strip(3, 1), rt::channel(4, "C")};
  // An id without a template is still an id: it reads as "No template" but is copied and compared
  // as 9.
  s.strips[0].template_ = 9;  // no template has this id
  s.strips[3].template_ = 9;
  s.layers[0].slots = {StripId{1}, StripId{3}, StripId{2}, StripId{4}};
  s.locked_slots = {0};
  s.layers.push_back(proto::Layer{"", {StripId{1}, StripId{4}}});
  auto p = *template_preview(s, std::nullopt, 0, StripId{1}, 1);
  EXPECT_EQ(p.rows.size(), 1u);
  // The only row is the edited strip, which already has the template being copied.
  EXPECT_EQ(p.changing, 0u);
  // 40 is more than there is to fill, so the list ends with the strips found. Strip 4 is on both
  // layers and is listed once.
  p = *template_preview(s, std::nullopt, 0, StripId{1}, 40);
  std::vector<std::uint32_t> ids;
  for (const auto& r : p.rows) ids.push_back(r.id.value);
  // The send strip takes a place unlisted; the locked slot is walked once.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(p.template_name, "No template");
  EXPECT_EQ(p.rows[0].template_name, "No template");
  // Only strip 2 changes, because it has no template while 1 and 4 already hold 9. The comparison
  // is by id; the shown name could not tell the two cases apart.
  EXPECT_EQ(p.changing, 1u);
  // On no layer: itself alone, whatever the count.
  s.strips.push_back(rt::channel(5, "Off"));
  p = *template_preview(s, std::nullopt, 0, StripId{5}, 16);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].id, StripId{5});
  // An unknown strip gives no preview at all, unlike a strip on no layer, which gives one row.
  EXPECT_FALSE(template_preview(s, std::nullopt, 0, StripId{99}, 4));

  // added starts at 0, which has a wording of its own; 1 and 2 cover the singular and the plural.
  // The engine test reads the number that follows "auto-routes add ", so a change of wording has
  // to be made there too.
  TemplatePreview t{.template_ = 1};
  EXPECT_EQ(template_sentence(t),
            "Settings stay as they are, and no routes get added. Channel numbers may change.");
  t.added = 1;
  EXPECT_EQ(template_sentence(t),
            "Settings stay as they are. The template's auto-routes add 1 connection. Channel "
            "numbers may change.");
  t.added = 2;
  EXPECT_EQ(template_sentence(t),
            "Settings stay as they are. The template's auto-routes add 2 connections. Channel "
            "numbers may change.");
}

}  // namespace
}  // namespace ui::edit
