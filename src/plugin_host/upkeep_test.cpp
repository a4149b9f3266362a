// The member upkeep's settings capture and parameter watches on a manual clock, and the
// parameter messages of the main thread (WatchParams, SetParam, Capture, glides in Chain).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "src/plugin_host/link.hpp"
#include "src/plugin_host/member.hpp"
#include "src/plugin_host/upkeep.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/plugin_host/vst3/params.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "test-plugins/base/plugin.hpp"

namespace plugin_host {
namespace {

using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;
namespace fh = shm::from_host;
namespace th = shm::to_host;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1000 * kMs;
constexpr std::uint64_t kT0 = 100 * kSec;

struct Sink {
  std::mutex lock;
  std::vector<shm::FromHost> got;
  Sink() {
    set_line_sink([this](std::string_view l) {
      auto m = shm::read_from_process(l.substr(0, l.size() - 1));
      EXPECT_TRUE(m) << l;
      std::lock_guard g(lock);
      if (m) got.push_back(std::get<shm::from_process::From>(*m).msg);
      return true;
    });
  }
  ~Sink() { set_line_sink({}); }
  std::vector<shm::FromHost> take() {
    std::lock_guard g(lock);
    return std::exchange(got, {});
  }
};

template <class T>
std::vector<T> only(const std::vector<shm::FromHost>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs)
    if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
  return out;
}

// CV Params settings: the gain, then parameters 1 to 7.
proto::StateBlob params_blob(float gain, std::map<std::uint32_t, double> values = {}) {
  std::vector<std::uint8_t> b = {'C', 'V', 'G', '1', 0, 0, 0, 0};
  std::memcpy(b.data() + 4, &gain, 4);
  for (std::uint32_t id = 1; id < 8; ++id) {
    const double v = values.count(id) ? values[id] : 0.0;
    const auto at = b.size();
    b.resize(at + 8);
    std::memcpy(b.data() + at, &v, 8);
  }
  return {proto::BlobStream::of_bytes(std::move(b)), proto::BlobStream{}};
}

// What the watches sent, leaving out the settings capture's `State`.
std::vector<shm::FromHost> watched(const std::vector<shm::FromHost>& msgs) {
  std::vector<shm::FromHost> out;
  for (const auto& m : msgs)
    if (!std::holds_alternative<fh::State>(m)) out.push_back(m);
  return out;
}

struct Fixture {
  Vst3Home home;
  std::string params = home.install("cv_params");
  std::string no_ctl = home.install("cv_no_controller");
  vst3::Host vst3;
  rt::ManualClock clock{kT0};
  std::uint64_t t0 = kT0;  // what `pass` counts from
  Host host;
  Sink sink;
  std::shared_ptr<Lane> lane = std::make_shared<Lane>(std::make_shared<shm::ProcWord>());
  Fixture() {
    host.vst3 = &vst3;
    host.lane = lane;
    host.block = 64;
    host.rate = 48000;
    host.clock = &clock;
    handle(host, main_msg::Attach{
                     7, Attached{std::make_shared<shm::Segment>(), std::make_shared<ChainsIn>(),
                                 std::make_shared<ChainsOut>(), std::make_shared<Cell>(0), 64}});
  }
  Member& m() { return *host.members.at(7); }
  void to(shm::ToHost msg) { handle(host, main_msg::To{7, std::move(msg)}); }
  proto::InsertKind kind() { return vst3_kind(params, "CV Params"); }
  void load(std::size_t n = 1) {
    th::Chain c{.width = 2, .inserts = {}};
    for (std::size_t i = 0; i < n; ++i) c.inserts.push_back(kind());
    to(c);
    sink.take();
  }
  vst3::Plugin& plugin(std::size_t i = 0) { return *m().slots.at(i).plugin; }
  // One pass at `t` after the start; what it sent.
  std::vector<shm::FromHost> pass(std::uint64_t t, UpkeepFlags flags = {}) {
    clock.set(t0 + t);
    current_member() = 7;
    upkeep(m(), flags, clock);
    return sink.take();
  }
  std::uint64_t read_at(std::uint8_t slot = 0) { return m().captures.at(slot).read_at; }
};

TEST(Capture, ScheduleOnAManualClock) {
  Fixture f;
  f.load();
  EXPECT_TRUE(f.pass(0).empty());  // the entry is made; the first read is a second away
  EXPECT_TRUE(f.pass(999 * kMs).empty());
  auto sent = only<fh::State>(f.pass(1000 * kMs));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].slot, 0);
  EXPECT_EQ(sent[0].blob.component.bytes()->size(), 8u + 7 * 8);

  // Idle: re-read every 9.95 s, nothing sent while the settings stay.
  const std::uint64_t first = f.read_at();
  EXPECT_EQ(first, kT0 + 950 * kMs);
  EXPECT_TRUE(f.pass(10'949 * kMs).empty());
  EXPECT_EQ(f.read_at(), first);
  EXPECT_TRUE(f.pass(10'950 * kMs).empty());
  EXPECT_EQ(f.read_at(), kT0 + 10'900 * kMs);

  // A gesture: parameters move from 11 s to 12 s, the gesture ends at 12 s.
  auto& p = f.plugin();
  std::vector<std::uint64_t> reads;
  for (std::uint64_t t = 11'000 * kMs; t <= 23'500 * kMs; t += 10 * kMs) {
    if (t <= 12'000 * kMs) p.cells.touched->store(kT0 + t);
    if (t == 12'000 * kMs) p.cells.edited->store(kT0 + t);
    const auto before = f.read_at();
    EXPECT_TRUE(f.pass(t).empty());
    if (f.read_at() != before) reads.push_back(t / kMs);
  }
  // Every 200 ms while moving, 50 ms after the end, then every second until 10 s after it.
  const std::vector<std::uint64_t> want = {11'150, 11'350, 11'550, 11'750, 11'950, 12'050,
                                           13'050, 14'050, 15'050, 16'050, 17'050, 18'050,
                                           19'050, 20'050, 21'050, 22'050};
  EXPECT_EQ(reads, want);
}

TEST(Capture, CaptureMessageReadsAllAndSendsOnlyChanges) {
  Fixture f;
  f.load(2);
  f.pass(0);
  EXPECT_EQ(only<fh::State>(f.pass(1000 * kMs)).size(), 2u);
  // Slot 1's settings change behind the upkeep's back.
  auto& p = f.plugin(1);
  ASSERT_TRUE(vst3::Instance::restore(p.instance.component.get(), p.instance.controller.get(),
                                      params_blob(0.25f)));
  EXPECT_TRUE(f.pass(2000 * kMs).empty());
  f.to(th::Capture{});
  const auto sent = only<fh::State>(f.pass(2001 * kMs));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].slot, 1);
  EXPECT_EQ(sent[0].blob.component, params_blob(0.25f).component);
  EXPECT_EQ(f.read_at(0), kT0 + 1951 * kMs);  // both were read
  // New instances in the slots get new entries and are captured again.
  f.to(th::Chain{.width = 2,
                 .inserts = {f.kind(), f.kind()},
                 .states = {params_blob(0.5f), params_blob(0.5f)}});
  f.sink.take();
  EXPECT_TRUE(f.pass(3000 * kMs).empty());
  EXPECT_EQ(only<fh::State>(f.pass(4000 * kMs)).size(), 2u);
}

TEST(Watches, ListLapseAndFresh) {
  Fixture f;
  f.load();
  f.to(th::WatchParams{0, false});
  auto lists = only<fh::Params>(f.pass(0));
  ASSERT_EQ(lists.size(), 1u);
  std::vector<std::uint32_t> ids;
  for (const auto& p : lists[0].params) ids.push_back(p.id);
  // Hidden (2) and bypass (3) parameters are not listed; the read-only one (4) is.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 4, 5, 6, 7}));
  const auto& stepped = lists[0].params[1];
  EXPECT_EQ(stepped.steps, 4u);
  EXPECT_EQ(stepped.choices, (std::vector<std::string>{"0.00", "0.25", "0.50", "0.75", "1.00"}));
  EXPECT_TRUE(lists[0].params[2].read_only);
  EXPECT_EQ(lists[0].params[0].text, "0.50");
  EXPECT_TRUE(lists[0].params[3].choices.empty());

  // Nothing changes: no more messages; renewed once, the watch lasts 3 s past the renewal.
  EXPECT_TRUE(watched(f.pass(1500 * kMs)).empty());
  f.clock.set(kT0 + 2000 * kMs);
  f.to(th::WatchParams{0, false});
  EXPECT_TRUE(watched(f.pass(5000 * kMs)).empty());
  EXPECT_EQ(f.m().watches.size(), 1u);
  EXPECT_TRUE(watched(f.pass(5500 * kMs)).empty());
  EXPECT_TRUE(f.m().watches.empty());

  // `fresh` on a living watch sends the whole list again on the next pass.
  f.clock.set(kT0 + 6000 * kMs);
  f.to(th::WatchParams{0, false});
  EXPECT_EQ(only<fh::Params>(f.pass(6000 * kMs)).size(), 1u);
  f.to(th::WatchParams{0, true});
  EXPECT_EQ(only<fh::Params>(f.pass(6100 * kMs)).size(), 1u);
}

TEST(Watches, ValueChangesAndSelectorRelist) {
  Fixture f;
  f.load();
  f.to(th::WatchParams{0, false});
  f.pass(0);
  // A plain parameter set by the engine: its value on the next poll, 100 ms on.
  f.clock.set(kT0 + 50 * kMs);
  f.to(th::SetParam{0, 5, proto::ParamSet{proto::param_set::Normalized{0.5}}});
  EXPECT_TRUE(watched(f.pass(90 * kMs)).empty());
  auto msgs = f.pass(100 * kMs);
  auto values = only<fh::ParamValues>(msgs);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].values, (std::vector<proto::ParamValue>{{5, 0.5, "0.50"}}));
  EXPECT_TRUE(only<fh::Params>(msgs).empty());

  // The selector (stepped) parameter: its value goes at once, the list at least 1 s after the
  // last listing.
  f.clock.set(kT0 + 300 * kMs);
  f.to(th::SetParam{0, 1, proto::ParamSet{proto::param_set::Normalized{0.75}}});
  msgs = f.pass(400 * kMs);
  EXPECT_EQ(only<fh::ParamValues>(msgs).size(), 1u);
  EXPECT_TRUE(only<fh::Params>(msgs).empty());
  EXPECT_TRUE(watched(f.pass(900 * kMs)).empty());
  EXPECT_EQ(only<fh::Params>(f.pass(1000 * kMs)).size(), 1u);

  // The process-wide parameter-list flag relists too.
  EXPECT_EQ(only<fh::Params>(f.pass(2000 * kMs, UpkeepFlags{false, true})).size(), 1u);
}

TEST(Watches, ListingsStopAt2048ParametersOf8192Indexes) {
  Fixture f;
  struct Case {
    const char* cls;
    std::size_t want;
    std::uint32_t last;
  };
  // Nearly every index listable (hidden 2, bypass 3 and a 200-step program change 11 are
  // not): 2048, ending at 2050. Every fifth of the first 8192 (1639) and the read-only 4:
  // none beyond them.
  for (const Case c : {Case{"CV Many Params", 2048, 2050}, Case{"CV Sparse Params", 1640, 8190}}) {
    f.to(th::Chain{.width = 2, .inserts = {vst3_kind(f.params, c.cls)}});
    f.sink.take();
    f.to(th::WatchParams{0, true});
    const auto lists = only<fh::Params>(f.pass(0));
    ASSERT_EQ(lists.size(), 1u) << c.cls;
    EXPECT_EQ(lists[0].params.size(), c.want) << c.cls;
    EXPECT_EQ(lists[0].params.back().id, c.last) << c.cls;
  }
}

const proto::ParamInfo* param_of(const std::vector<proto::ParamInfo>& list, int id) {
  for (const auto& p : list)
    if (p.id == static_cast<std::uint32_t>(id)) return &p;
  return nullptr;
}

// The choices rules on a real plug-in's parameters, as its listing gives them.
TEST(Watches, ChoicesOfAPluginsStepParameters) {
  Fixture f;
  f.to(th::Chain{.width = 2, .inserts = {vst3_kind(f.params, "CV Many Params")}});
  f.sink.take();
  f.to(th::WatchParams{0, false});
  const auto lists = only<fh::Params>(f.pass(0));
  ASSERT_EQ(lists.size(), 1u);
  namespace pr = cvtest::prog;
  struct Case {
    const char* what;
    int id;
    std::size_t choices;
    const char* first = "";  // the first and last choice, when there are choices
    const char* last = "";
  };
  const Case cases[] = {
      {"four steps", 1, 5, "0.00", "1.00"},
      {"program change: the program list", pr::kProgram, 100, "Warm Pad", "Round Drone"},
      {"\"Bank\", numbers, no units", pr::kBank, 41, "1", "41"},
      {"\"Preset\", numbers, no units", pr::kPreset, 41, "1", "41"},
      {"\"Preset\", numbers, units", pr::kPresetUnits, 0},
      {"\"Preset\", names, units", pr::kPresetNamed, 41, "Warm Pad", "Wide Pad"},
      {"100 steps in Hz and kHz", pr::kCutoff, 0},
      {"plain", 12, 0},
  };
  for (const auto& c : cases) {
    const auto* p = param_of(lists[0].params, c.id);
    ASSERT_TRUE(p) << c.what;
    ASSERT_EQ(p->choices.size(), c.choices) << c.what;
    if (c.choices == 0) continue;
    EXPECT_EQ(p->choices.front(), c.first) << c.what;
    EXPECT_EQ(p->choices.back(), c.last) << c.what;
  }
  const auto* cutoff = param_of(lists[0].params, pr::kCutoff);
  EXPECT_EQ(cutoff->steps, 100u);
  EXPECT_EQ(cutoff->text, "20 Hz");
  EXPECT_EQ(param_of(lists[0].params, pr::kPresetUnits)->units, "slot");
  // A program change of more than 128 steps is not listed.
  EXPECT_FALSE(param_of(lists[0].params, pr::kPatch));
}

// Program changes move other parameters: whether the plug-in chooses a program itself (and
// says so only through restartComponent(kParamValuesChanged)) or the engine sets it, the
// values go at the next poll and the list, the program being a selector, follows at least
// 1 s after the last listing.
TEST(Watches, ProgramChangesSendValuesThenTheList) {
  Fixture f;
  // The plug-in's own stamps come from the uptime clock: the manual clock starts 10 s behind
  // it, so those stamps are later than the passes here.
  f.t0 = std::max(vst3::now_ns(), 20 * kSec) - 10 * kSec;
  f.clock.set(f.t0);
  f.to(th::Chain{.width = 2, .inserts = {vst3_kind(f.params, "CV Many Params")}});
  f.sink.take();
  auto& p = f.plugin();
  f.to(th::WatchParams{0, false});
  auto lists = only<fh::Params>(f.pass(0));
  ASSERT_EQ(lists.size(), 1u);
  namespace pr = cvtest::prog;
  EXPECT_EQ(param_of(lists[0].params, pr::kProgram)->text, "Warm Pad");

  auto code = platform::bundle::open(f.params);
  ASSERT_TRUE(code);
  auto choose =
      reinterpret_cast<int (*)(int)>(platform::bundle::symbol(*code, "cv_choose_program"));
  ASSERT_TRUE(choose);
  // What one change sends: the program, then the two parameters it sets, in list order.
  auto expect_program = [&](const std::vector<shm::FromHost>& msgs, int program, const char* name) {
    EXPECT_TRUE(only<fh::Params>(msgs).empty()) << name;
    const auto values = only<fh::ParamValues>(msgs);
    ASSERT_EQ(values.size(), 1u) << name;
    const double share = program / 99.0;
    const auto& v = values[0].values;
    ASSERT_EQ(v.size(), 3u) << name;
    EXPECT_EQ(v[0], (proto::ParamValue{pr::kProgram, share, name}));
    EXPECT_EQ(std::get<0>(v[1]), static_cast<std::uint32_t>(pr::kFirstSet));
    EXPECT_NEAR(std::get<1>(v[1]), share, 1e-12);
    EXPECT_EQ(std::get<0>(v[2]), static_cast<std::uint32_t>(pr::kSecondSet));
    EXPECT_NEAR(std::get<1>(v[2]), 1 - share, 1e-12);
  };

  // Chosen inside the plug-in: no edit, only the restart request; polled 100 ms after the
  // listing rather than a second.
  ASSERT_EQ(choose(42), 1);
  EXPECT_NE(p.cells.values_changed->load(), 0u);
  EXPECT_TRUE(watched(f.pass(99 * kMs)).empty());
  expect_program(f.pass(100 * kMs), 42, "Wide Bass");
  EXPECT_TRUE(watched(f.pass(999 * kMs)).empty());
  lists = only<fh::Params>(f.pass(1000 * kMs));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(param_of(lists[0].params, pr::kProgram)->text, "Wide Bass");

  // Set by the engine.
  f.clock.set(f.t0 + 1300 * kMs);
  f.to(th::SetParam{0, pr::kProgram, proto::ParamSet{proto::param_set::Normalized{3 / 99.0}}});
  expect_program(f.pass(1400 * kMs), 3, "Warm Keys");
  EXPECT_TRUE(watched(f.pass(1999 * kMs)).empty());
  lists = only<fh::Params>(f.pass(2000 * kMs));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(param_of(lists[0].params, pr::kProgram)->text, "Warm Keys");
  EXPECT_NEAR(param_of(lists[0].params, pr::kFirstSet)->value, 3 / 99.0, 1e-12);
}

TEST(Capture, SettingsOver16MiBAreNotSent) {
  Fixture f;
  f.to(th::Chain{.width = 2, .inserts = {vst3_kind(f.params, "CV Huge State")}});
  f.sink.take();
  auto& p = f.plugin();
  auto state = [&] {
    return vst3::Plugin::state(p.instance.component.get(), p.instance.controller.get());
  };
  vst3::set_param(p, 1, 15.0 / 20, kT0);
  auto ok = state();
  ASSERT_TRUE(ok) << ok.error();
  vst3::set_param(p, 1, 17.0 / 20, kT0);
  auto over = state();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "its settings are over 16 MiB");
  // The capture reads, fails, sends nothing and tries again on its schedule.
  f.pass(0);
  EXPECT_TRUE(f.pass(1000 * kMs).empty());
  EXPECT_EQ(f.read_at(), kT0 + 950 * kMs);
}

TEST(Watches, PluginWithoutControllerListsNothingAndIsNeverPolled) {
  Fixture f;
  f.to(th::Chain{.width = 2, .inserts = {vst3_kind(f.no_ctl)}});
  f.sink.take();
  f.to(th::WatchParams{0, false});
  auto lists = only<fh::Params>(f.pass(0));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].params.empty());
  f.clock.set(kT0 + 1500 * kMs);
  f.to(th::WatchParams{0, false});
  EXPECT_TRUE(only<fh::ParamValues>(f.pass(1500 * kMs)).empty());
  EXPECT_TRUE(only<fh::Params>(f.pass(2600 * kMs)).empty());
}

TEST(SetParam, NumbersAndTexts) {
  Fixture f;
  f.load();
  auto& p = f.plugin();
  auto shown = [&](std::uint32_t id) {
    auto c = p.instance.any_controller();
    return c->get_parameter_normalised(c.get(), id);
  };
  struct Case {
    double in, want;
  };
  for (const Case c :
       {Case{std::numeric_limits<double>::quiet_NaN(), 0.0}, Case{1.7, 1.0}, Case{-0.2, 0.0}}) {
    f.to(th::SetParam{0, 6, proto::ParamSet{proto::param_set::Normalized{c.in}}});
    EXPECT_EQ(shown(6), c.want) << c.in;
  }
  auto text = [&](std::string t) {
    f.to(th::SetParam{0, 6, proto::ParamSet{proto::param_set::Text{std::move(t)}}});
    return f.sink.take();
  };
  // 200 characters: the plug-in reads the first 127 units.
  auto code = platform::bundle::open(f.params);
  ASSERT_TRUE(code);
  auto units = reinterpret_cast<int (*)()>(platform::bundle::symbol(*code, "cv_text_units"));
  ASSERT_TRUE(units);
  EXPECT_TRUE(text("0.25" + std::string(196, 'x')).empty());
  EXPECT_EQ(units(), 127);
  EXPECT_EQ(shown(6), 0.25);
  // Characters outside the first plane take two units each: after 3 + 61 + 2 × 31 units the
  // 32nd keeps only its first unit.
  std::string wide = "0.5" + std::string(61, ' ');
  for (int i = 0; i < 40; ++i) wide += "\xF0\x9F\x8E\xB5";
  EXPECT_TRUE(text(wide).empty());
  EXPECT_EQ(units(), 127);
  EXPECT_EQ(shown(6), 0.5);
  for (const std::string bad : {"abc", "nan", "inf"}) {
    const auto refused = only<fh::ParamRefused>(text(bad));
    ASSERT_EQ(refused.size(), 1u) << bad;
    EXPECT_EQ(refused[0].text, bad);
  }
  EXPECT_EQ(shown(6), 0.5);  // refused texts left the value alone
  // No such slot: dropped.
  f.to(th::SetParam{3, 6, proto::ParamSet{proto::param_set::Text{"abc"}}});
  EXPECT_TRUE(f.sink.take().empty());
}

TEST(Glides, ChainWithGlideTimeGlidesInsteadOfReloading) {
  Fixture f;
  f.load();
  auto before = f.m().slots[0].plugin;
  f.to(th::Chain{.width = 2,
                 .inserts = {f.kind()},
                 .states = {params_blob(0.5f, {{5, 1.0}})},
                 .glide_ms = 2000});
  auto msgs = f.sink.take();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(std::get<fh::Glided>(msgs[0]), (fh::Glided{0, f.kind(), 1, std::nullopt}));
  EXPECT_EQ(f.m().slots[0].plugin, before);  // not reloaded
  EXPECT_EQ(before->glide->count.load(), 1u);
  // The upkeep moves the controller along and skips the capture meanwhile (it would read at
  // 1 s otherwise).
  auto ctl = before->instance.any_controller();
  EXPECT_TRUE(f.pass(0).empty());
  EXPECT_TRUE(f.pass(1000 * kMs).empty());
  EXPECT_NEAR(ctl->get_parameter_normalised(ctl.get(), 5), 0.5, 1e-9);
  // Ended, but the processor has not played the end values yet: still no capture.
  EXPECT_TRUE(f.pass(2100 * kMs).empty());
  // Played: the mirror lets go and the capture reads what the glide left.
  vst3::fill(*before, f.t0 + 2100 * kMs);
  vst3::testing::process(*before, {std::vector<float>(16), std::vector<float>(16)});
  EXPECT_EQ(only<fh::State>(f.pass(2150 * kMs)).size(), 1u);
  EXPECT_EQ(ctl->get_parameter_normalised(ctl.get(), 5), 1.0);
  EXPECT_EQ(before->mirrored_generation, before->glide->generation.load());

  // A refused glide reports why and reloads the slot with the settings.
  f.to(th::Chain{.width = 2,
                 .inserts = {f.kind()},
                 .states = {params_blob(0.5f, {{2, 1.0}})},
                 .glide_ms = 1000});
  msgs = f.sink.take();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(std::get<fh::Glided>(msgs[0]).why, "parameter 2 can't be set from outside");
  EXPECT_EQ(only<fh::Loaded>(msgs).size(), 1u);
  EXPECT_NE(f.m().slots[0].plugin, before);
}

TEST(Settings, RestoreOutcomesAndEmptyStates) {
  Fixture f;
  const auto refuse = f.home.install("cv_refuse");
  auto kind = [&](const char* cls) { return vst3_kind(refuse, cls); };
  proto::StateBlob bad{proto::BlobStream::of_bytes({'X', 'X', 'X', 'X'}), proto::BlobStream{}};
  proto::StateBlob with_ctl = params_blob(0.5f);
  with_ctl.controller = proto::BlobStream::of_bytes({'C', 'V', 'C', '1', 0, 0, 0, 0});
  // Given settings the component refuses: refused outright.
  f.to(th::Chain{.width = 2, .inserts = {kind("CV Refuse Part")}, .states = {bad}});
  auto msgs = f.sink.take();
  ASSERT_EQ(only<fh::StateRefused>(msgs).size(), 1u);
  EXPECT_EQ(only<fh::StateRefused>(msgs)[0].why, "it refused its saved settings");
  // A refused controller part: the note.
  f.to(th::Chain{.width = 2, .inserts = {kind("CV Refuse Part")}, .states = {with_ctl}});
  msgs = f.sink.take();
  ASSERT_EQ(only<fh::StateNotice>(msgs).size(), 1u);
  EXPECT_EQ(only<fh::StateNotice>(msgs)[0].why, "its editor refused its saved settings");
  // Settings carried over to a reload that refuses them: it plays at its defaults.
  f.to(th::Chain{.width = 2, .inserts = {kind("CV Refuse")}});
  f.sink.take();
  f.to(th::Chain{.width = 2, .inserts = {kind("CV Refuse Part"), kind("CV Refuse")}});
  msgs = f.sink.take();
  ASSERT_EQ(only<fh::StateNotice>(msgs).size(), 1u);
  EXPECT_EQ(only<fh::StateNotice>(msgs)[0],
            (fh::StateNotice{1, kind("CV Refuse"),
                             "it refused its saved settings: it plays at its defaults"}));
  // A plug-in that gives empty settings is never captured.
  f.to(th::Chain{.width = 2, .inserts = {kind("CV Empty State")}});
  f.sink.take();
  f.pass(0);
  EXPECT_TRUE(f.pass(1000 * kMs).empty());
  EXPECT_TRUE(f.pass(11'000 * kMs).empty());
}

// Automatable and none of hidden, program change, bypass: what settings carry.
bool settable(const vst3::Param& p) {
  return (p.flags & (V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN | V3_PARAM_PROGRAM_CHANGE |
                     V3_PARAM_IS_BYPASS | V3_PARAM_READ_ONLY)) == V3_PARAM_CAN_AUTOMATE;
}

// Third-party plug-ins: captured settings, given back in a new chain, give a fresh instance
// the same parameter values.
TEST(Capture, CapturedSettingsRestoreThirdPartyParameters) {
  Fixture f;
  for (const char* name : {"d_parameters", "d_states"}) {
    const auto path = f.home.install(name);
    f.to(th::Chain{.width = 2, .inserts = {vst3_kind(path)}});
    f.sink.take();
    auto& p = f.plugin();
    auto before = vst3::scan(p.instance);
    for (const auto& par : before)
      if (settable(par)) vst3::set_param(p, par.id, par.steps > 0 ? 1.0 : 0.3, kT0);
    // The processor takes the edits in its next cycle; the settings are captured after it.
    vst3::fill(p, kT0);
    vst3::testing::process(p, {std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)});
    const auto live = vst3::scan(p.instance);
    // Edits count as activity: the first read comes at once, else a second later.
    auto sent = only<fh::State>(f.pass(0));
    if (sent.empty()) sent = only<fh::State>(f.pass(1000 * kMs));
    ASSERT_EQ(sent.size(), 1u) << name;
    f.to(th::Chain{.width = 2, .inserts = {vst3_kind(path)}, .states = {sent[0].blob}});
    EXPECT_TRUE(only<fh::StateNotice>(f.sink.take()).empty()) << name;
    ASSERT_NE(&f.plugin(), &p);
    const auto again = vst3::scan(f.plugin().instance);
    ASSERT_EQ(again.size(), live.size()) << name;
    for (std::size_t i = 0; i < live.size(); ++i)
      if (settable(live[i])) {
        EXPECT_NEAR(again[i].value, live[i].value, 1e-6) << name << " parameter " << live[i].id;
      }
  }
}

TEST(Choices, WhenStepsGetTheirTexts) {
  using Texts = std::map<double, std::string>;
  struct Case {
    const char* what;
    std::int32_t steps;
    bool program;
    std::string title, units;
    Texts texts;       // missing: the call fails
    std::size_t want;  // number of choices
  };
  const Texts numbers = {{0.0, "1"}, {0.5, "21"}, {1.0, "41"}};
  const Texts named = {{0.0, "Init"}, {0.5, "Warm Pad"}, {1.0, "Bright"}};
  const Texts hz = {{0.0, "20 Hz"}, {0.5, "632 Hz"}, {1.0, "20 kHz"}};
  const Case cases[] = {
      {"few steps", 4, false, "Mode", "", {}, 5},
      {"none", 0, false, "Gain", "", numbers, 0},
      {"preset, number, no units", 40, false, "preset", "", numbers, 41},
      {"preset, number, units", 40, false, "preset", "dB", numbers, 0},
      {"preset, name, units", 40, false, "preset", "dB", named, 41},
      {"word inside a title", 40, false, "Load Preset #", "", numbers, 41},
      {"no word, only part of one", 40, false, "Presets", "", numbers, 0},
      {"no word, names", 100, false, "Character", "", named, 101},
      {"no word, Hz texts", 100, false, "Cutoff", "", hz, 0},
      {"program change", 100, true, "Cutoff", "", hz, 101},
      {"too many", 129, true, "preset", "", named, 0},
  };
  for (const auto& c : cases) {
    const auto got = choices_for(c.steps, c.program, c.title, c.units,
                                 [&](double v) -> std::optional<std::string> {
                                   auto it = c.texts.find(v);
                                   if (it == c.texts.end()) return std::nullopt;
                                   return it->second;
                                 });
    EXPECT_EQ(got.size(), c.want) << c.what;
    // Texts the plug-in does not give are the step numbers.
    if (c.want == 5) {
      EXPECT_EQ(got[1], "1") << c.what;
    }
  }
}

}  // namespace
}  // namespace plugin_host
