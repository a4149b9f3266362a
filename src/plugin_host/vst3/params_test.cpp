#include "src/plugin_host/vst3/params.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/plugin_host/vst3/testing.hpp"
#include "src/plugin_host/vst3/text.hpp"

namespace plugin_host::vst3 {
namespace {

using testing::process;
using testing::vst3_kind;
using testing::Vst3Home;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kT0 = 1000 * kMs;  // a start time well away from 0

// Settings of the CV Params classes: the gain, then the values of parameters 1 and up.
proto::StateBlob params_blob(double gain, std::map<std::uint32_t, double> values, int params) {
  std::vector<std::uint8_t> b = {'C', 'V', 'G', '1'};
  const float g = static_cast<float>(gain);
  b.resize(8);
  std::memcpy(b.data() + 4, &g, 4);
  for (int id = 1; id < params; ++id) {
    const double v =
        values.count(static_cast<std::uint32_t>(id)) ? values[static_cast<std::uint32_t>(id)] : 0.0;
    const auto at = b.size();
    b.resize(at + 8);
    std::memcpy(b.data() + at, &v, 8);
  }
  proto::StateBlob s;
  s.component = proto::BlobStream::of_bytes(std::move(b));
  return s;
}

// A loaded CV Params plug-in and the points its processor received, one map per cycle.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.install("cv_params");
    auto code = platform::bundle::open(path_);
    ASSERT_TRUE(code);
    code_.emplace(std::move(*code));
    points_ = reinterpret_cast<char* (*)()>(platform::bundle::symbol(*code_, "cv_points"));
    clear_ = reinterpret_cast<void (*)()>(platform::bundle::symbol(*code_, "cv_points_clear"));
    ASSERT_TRUE(points_ && clear_);
  }
  std::shared_ptr<Plugin> load(const std::string& cls = "CV Params") {
    auto p = try_load(host_, 0, vst3_kind(path_, cls), 2, 48000, std::nullopt, nullptr);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    clear_();
    return p ? *p : nullptr;
  }
  // One cycle at `now`: the fill, then `process`; what the processor saw, in queue order.
  std::vector<std::pair<std::uint32_t, double>> cycle(Plugin& p, std::uint64_t now) {
    fill(p, now);
    process(p, {std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f)});
    char* text = points_();
    std::string s(text);
    std::free(text);
    clear_();
    std::vector<std::pair<std::uint32_t, double>> out;
    std::istringstream in(s.substr(0, s.find(';')));
    std::string item;
    while (in >> item) {
      const auto eq = item.find('=');
      out.emplace_back(std::stoul(item.substr(0, eq)), std::stod(item.substr(eq + 1)));
    }
    return out;
  }
  double shown(Plugin& p, std::uint32_t id) {
    auto c = p.instance.any_controller();
    return c->get_parameter_normalised(c.get(), id);
  }
  Result<std::uint32_t> glide(Plugin& p, const proto::StateBlob& to, std::uint32_t ms,
                              std::uint64_t now, const std::string& cls = "CV Params") {
    return glide_moves(host_, p, path_, cls, to, ms, [now] { return now; });
  }

  Vst3Home home_;
  std::string path_;
  std::optional<platform::bundle::Code> code_;
  char* (*points_)() = nullptr;
  void (*clear_)() = nullptr;
  Host host_;
};

TEST_F(Params, SetParamClampsAndReachesBothSides) {
  auto p = load();
  ASSERT_TRUE(p);
  struct Case {
    double in, want;
  };
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0.0},
                        {1.7, 1.0},
                        {-0.2, 0.0},
                        {0.3, 0.3},
                        {std::numeric_limits<double>::infinity(), 0.0}};
  for (const auto& c : cases) {
    set_param(*p, 5, c.in, kT0);
    EXPECT_EQ(shown(*p, 5), c.want) << c.in;
    const auto seen = cycle(*p, kT0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 5u);
    EXPECT_NEAR(seen[0].second, c.want, 1e-6) << c.in;
  }
  EXPECT_EQ(p->cells.touched->load(), kT0);
  EXPECT_EQ(p->cells.edited->load(), kT0);
}

TEST_F(Params, FillTakesLatestEditAndAtMost128Ids) {
  auto p = load();
  ASSERT_TRUE(p);
  for (double v : {0.1, 0.2, 0.3, 0.4, 0.5}) set_param(*p, 6, v, kT0);
  auto seen = cycle(*p, kT0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0].second, 0.5, 1e-6);

  for (std::uint32_t id = 1000; id < 1200; ++id) set_param(*p, id, 0.25, kT0);
  seen = cycle(*p, kT0);
  ASSERT_EQ(seen.size(), 128u);
  EXPECT_EQ(seen.front().first, 1000u);
  EXPECT_EQ(seen.back().first, 1127u);
  seen = cycle(*p, kT0);  // the rest waited, none was lost
  ASSERT_EQ(seen.size(), 72u);
  EXPECT_EQ(seen.front().first, 1128u);
  EXPECT_TRUE(cycle(*p, kT0).empty());
}

TEST_F(Params, GlideMovesOverTimeAndFinishes) {
  auto p = load();
  ASSERT_TRUE(p);
  // Parameter 5 glides 0 -> 1; the stepped parameter 1 jumps to its target at once.
  auto moved = glide(*p, params_blob(0.5, {{5, 1.0}, {1, 1.0}}, 8), 1000, kT0);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 2u);

  auto seen = cycle(*p, kT0 + 250 * kMs);
  std::map<std::uint32_t, double> at(seen.begin(), seen.end());
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[5], 0.25, 1e-9);
  EXPECT_EQ(at[1], 1.0);
  EXPECT_NEAR(live(*p, kT0 + 250 * kMs).at(1).second, 0.25, 1e-9);

  seen = cycle(*p, kT0 + 1000 * kMs);
  at = {seen.begin(), seen.end()};
  EXPECT_EQ(at[5], 1.0);
  // The last values went once; the lane sends them no more.
  EXPECT_TRUE(cycle(*p, kT0 + 2000 * kMs).empty());
  EXPECT_FALSE(mirror(*p, kT0 + 2000 * kMs));  // the controller shows the end values

  // A glide time of 0 delivers the target in its first cycle and finishes.
  moved = glide(*p, params_blob(0.5, {{5, 0.0}, {1, 1.0}}, 8), 0, kT0 + 3000 * kMs);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 1u);
  seen = cycle(*p, kT0 + 3000 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<std::uint32_t, double>{5, 0.0}));
  EXPECT_TRUE(cycle(*p, kT0 + 3001 * kMs).empty());
}

TEST_F(Params, GlideRefusals) {
  auto p = load();
  ASSERT_TRUE(p);
  struct Case {
    std::map<std::uint32_t, double> values;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {{{2, 1.0}}, "parameter 2 can't be set from outside"},  // hidden
      {{{3, 1.0}}, "parameter 3 can't be set from outside"},  // bypass
      {{{4, 1.0}}, ""},                                       // read-only: ignored
      {{{5, 0.0005}}, ""},                                    // within 0.001: unchanged
      {{{1, 0.1}}, ""},                                       // a stepped move of under half a step
  };
  for (const auto& c : cases) {
    auto r = glide(*p, params_blob(0.5, c.values, 8), 100, kT0);
    if (c.why.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, 0u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.why);
    }
  }
  EXPECT_EQ(p->glide->count.load(), 0u);  // refusals published nothing

  auto big = load("CV Params 160");
  std::map<std::uint32_t, double> differ;
  for (std::uint32_t id = 5; id < 5 + 129; ++id) differ[id] = 0.5;
  auto r = glide(*big, params_blob(0.5, differ, 160), 100, kT0, "CV Params 160");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "129 parameters differ");
  differ.erase(5);
  r = glide(*big, params_blob(0.5, differ, 160), 100, kT0, "CV Params 160");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 128u);

  // Settings the plug-in cannot read are the peek's refusal.
  proto::StateBlob bad;
  bad.component = proto::BlobStream::of_bytes({'X', 'X', 'X', 'X'});
  r = glide(*p, bad, 100, kT0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "it refused its saved settings");
}

TEST_F(Params, EditorEditLeavesOnlyItsParameterOutOfTheGlide) {
  auto p = load();
  ASSERT_TRUE(p);
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}, {6, 1.0}}, 8), 1000, kT0));
  // The plug-in's editor moves parameter 6 (as `performEdit` does).
  auto* handler = p->instance.handler;
  ASSERT_NE(handler, nullptr);
  Handler::perform_edit(handler, 6, 0.9);
  p->cells.touched->store(kT0 + 500 * kMs);  // on the test's clock
  auto seen = cycle(*p, kT0 + 500 * kMs);
  std::map<std::uint32_t, double> at(seen.begin(), seen.end());
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(at[6], 0.9);
  EXPECT_NEAR(at[5], 0.5, 1e-9);
  seen = cycle(*p, kT0 + 750 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 5u);
  EXPECT_NEAR(seen[0].second, 0.75, 1e-9);
  // The controller follows the glide only for the parameter still in it.
  EXPECT_TRUE(mirror(*p, kT0 + 800 * kMs));
  EXPECT_NEAR(shown(*p, 5), 0.8, 1e-9);
  EXPECT_EQ(shown(*p, 6), 0.0);
}

TEST_F(Params, SecondGlideStartsFromInFlightValues) {
  auto p = load();
  ASSERT_TRUE(p);
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, kT0));
  // Halfway, a new recall sends parameter 5 back to 0: it starts from 0.5, not from the
  // controller's 0.
  auto moved = glide(*p, params_blob(0.5, {}, 8), 1000, kT0 + 500 * kMs);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 1u);
  auto seen = cycle(*p, kT0 + 500 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0].second, 0.5, 1e-9);
  seen = cycle(*p, kT0 + 1000 * kMs);
  EXPECT_NEAR(seen.at(0).second, 0.25, 1e-9);
  // A parameter that arrived at its target mid-glide still settles there.
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, kT0 + 2000 * kMs));
  moved = glide(*p, params_blob(0.5, {{5, 0.0}}, 8), 1000, kT0 + 2000 * kMs);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 1u);
}

// Making the target instance takes time: the values in flight are read after it, and the new
// glide starts as it is published, so it starts where the old one had got to.
TEST_F(Params, AGlideStartsWhenItIsPublished) {
  auto p = load();
  ASSERT_TRUE(p);
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, kT0));
  std::vector<std::uint64_t> readings{kT0 + 500 * kMs, kT0 + 800 * kMs};
  std::size_t read = 0;
  auto moved =
      glide_moves(host_, *p, path_, std::string("CV Params"), params_blob(0.5, {}, 8), 1000,
                  [&] { return readings.at(std::min(read++, readings.size() - 1)); });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(p->glide->start.load(), kT0 + 800 * kMs);
  const auto seen = cycle(*p, kT0 + 800 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0].second, 0.5, 1e-9) << "from the value in flight after the instance";
}

TEST_F(Params, MirrorFollowsTheGlideUntilThePluginTakesOver) {
  auto p = load();
  ASSERT_TRUE(p);
  EXPECT_FALSE(mirror(*p, kT0));  // nothing to show
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, kT0));
  EXPECT_TRUE(mirror(*p, kT0 + 500 * kMs));
  EXPECT_NEAR(shown(*p, 5), 0.5, 1e-9);
  // A parameter set from outside just now: the mirror waits.
  set_param(*p, 7, 0.1, kT0 + 600 * kMs);
  EXPECT_TRUE(mirror(*p, kT0 + 700 * kMs));
  EXPECT_NEAR(shown(*p, 5), 0.5, 1e-9);
  // Past the end, but the processor has not played the end values yet: no settings read.
  EXPECT_TRUE(mirror(*p, kT0 + 1100 * kMs));
  EXPECT_EQ(shown(*p, 5), 1.0);
  cycle(*p, kT0 + 1100 * kMs);
  EXPECT_FALSE(mirror(*p, kT0 + 1100 * kMs));
  EXPECT_EQ(p->mirrored_generation, p->glide->generation.load());
  EXPECT_EQ(p->cells.edited->load(), kT0 + 1100 * kMs);
  EXPECT_TRUE(live(*p, kT0 + 1100 * kMs).empty());

  // The plug-in changes its own values after the start: the mirror lets the glide go.
  ASSERT_TRUE(glide(*p, params_blob(0.5, {}, 8), 1000, kT0 + 2000 * kMs));
  // (the plug-in's own restart request, stamped on the real clock, which is far ahead of the
  // test's)
  Handler::restart_component(p->instance.handler, V3_RESTART_PARAM_VALUES_CHANGED);
  set_param(*p, 7, 0.2, kT0 + 2100 * kMs);
  EXPECT_FALSE(mirror(*p, kT0 + 2200 * kMs));
  EXPECT_EQ(shown(*p, 5), 1.0);
  EXPECT_EQ(p->mirrored_generation, p->glide->generation.load());
  // The whole glide is let go, on the processor side too: the plug-in's own new values are
  // not fought over. Only the edit still queued goes out.
  const auto seen = cycle(*p, kT0 + 2500 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 7u);

  // A processor that stopped running is waited for two seconds past the end, no longer.
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 0.0}}, 8), 100, kT0 + 3000 * kMs));
  EXPECT_TRUE(mirror(*p, kT0 + 5100 * kMs - 1));
  EXPECT_FALSE(mirror(*p, kT0 + 5100 * kMs));
  EXPECT_EQ(shown(*p, 5), 0.0);
}

// The plug-in's own change lets the whole glide go on the processor from the next cycle, not
// only once the controller's mirror has seen it: the two never disagree in between.
TEST_F(Params, PluginsOwnChangeLetsTheGlideGoOnTheLaneAtOnce) {
  auto p = load();
  ASSERT_TRUE(p);
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}, {6, 1.0}}, 8), 1000, kT0));
  EXPECT_EQ(cycle(*p, kT0 + 250 * kMs).size(), 2u);
  // (stamped on the real clock, far ahead of the test's)
  Handler::restart_component(p->instance.handler, V3_RESTART_PARAM_VALUES_CHANGED);
  EXPECT_TRUE(cycle(*p, kT0 + 500 * kMs).empty());
  EXPECT_TRUE(live(*p, kT0 + 500 * kMs).empty());
  // The mirror then lets it go as well, showing none of the glide, and clears the stamp.
  EXPECT_FALSE(mirror(*p, kT0 + 600 * kMs));
  EXPECT_EQ(p->mirrored_generation, p->glide->generation.load());
  EXPECT_EQ(shown(*p, 5), 0.0);
  EXPECT_EQ(p->cells.values_changed->load(), 0u);
  EXPECT_TRUE(cycle(*p, kT0 + 1000 * kMs).empty());
  // A change from before a glide began leaves that glide alone.
  Handler::restart_component(p->instance.handler, V3_RESTART_PARAM_VALUES_CHANGED);
  const std::uint64_t later = now_ns() + 1000 * kMs;
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, later));
  const auto seen = cycle(*p, later + 500 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0].second, 0.5, 1e-9);
}

TEST_F(Params, ScanAndPeek) {
  auto p = load();
  ASSERT_TRUE(p);
  set_param(*p, 5, 0.75, kT0);
  const auto params = scan(p->instance);
  ASSERT_EQ(params.size(), 8u);
  EXPECT_EQ(params[5], (Param{5, 0.75, V3_PARAM_CAN_AUTOMATE, 0}));
  EXPECT_EQ(params[1].steps, 4);
  EXPECT_EQ(params[4].flags, V3_PARAM_READ_ONLY);

  auto peeked =
      peek_state(host_, path_, std::string("CV Params"), params_blob(0.25, {{6, 0.5}}, 8));
  ASSERT_TRUE(peeked) << peeked.error();
  EXPECT_NEAR((*peeked)[0].value, 0.25, 1e-6);
  EXPECT_EQ((*peeked)[6].value, 0.5);
  auto defaults = peek_state(host_, path_, std::string("CV Params"), std::nullopt);
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)[6].value, 0.0);
  // The loaded insert was left alone.
  EXPECT_EQ(shown(*p, 5), 0.75);
  EXPECT_FALSE(peek_state(host_, path_, std::string("nope"), std::nullopt));
}

TEST_F(Params, ReloadCarriesAnUnfinishedGlide) {
  auto p = load();
  ASSERT_TRUE(p);
  ASSERT_TRUE(glide(*p, params_blob(0.5, {{5, 1.0}}, 8), 1000, kT0));
  auto next = try_load(host_, 0, vst3_kind(path_, "CV Params"), 2, 48000, std::nullopt, p.get());
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)->glide, p->glide);
  clear_();
  const auto seen = cycle(**next, kT0 + 500 * kMs);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NEAR(seen[0].second, 0.5, 1e-9);
}

}  // namespace
}  // namespace plugin_host::vst3
