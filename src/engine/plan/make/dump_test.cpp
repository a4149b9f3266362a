// The worked examples of assembly as whole plans, against hand-checked summaries in
// testdata/plan/ (CV_UPDATE_GOLDEN=1 rewrites them; check every change by hand).

#include "src/engine/plan/make/dump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/engine/plan/testing/plan.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;

// JSON with objects and lists of records on lines of their own, up to `open_levels` deep;
// lists of plain values and deeper records stay on one line.
std::string pretty(const std::string& json, std::size_t open_levels = 3) {
  std::string out;
  std::vector<bool> broken;  // per open container: its members are on lines of their own
  bool in_string = false;
  const auto newline = [&] { out += "\n" + std::string(2 * broken.size(), ' '); };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\')
        out += json[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        const char next = json[i + 1];
        const bool empty = next == '}' || next == ']';
        const bool records = c == '{' || next == '{' || next == '[';
        const bool parent = broken.empty() || broken.back();
        broken.push_back(!empty && records && parent && broken.size() < open_levels);
        if (broken.back()) newline();
        break;
      }
      case '}':
      case ']': {
        const bool was = broken.back();
        broken.pop_back();
        if (was) newline();
        out += c;
        break;
      }
      case ',':
        out += c;
        if (!broken.empty() && broken.back()) newline();
        break;
      default:
        out += c;
    }
  }
  return out + "\n";
}

MixerState console() {
  MixerState s;
  test::open_clock(s, "C", 2, 2);
  return s;
}

proto::Strip plain(std::uint32_t id) {
  proto::Strip x = channel(id);
  x.solo_to = {};
  return x;
}

struct Example {
  const char* file;
  // The states rebuilt in turn; the plan of the last one is compared.
  std::vector<MixerState> states;
  std::function<void(test::Pipeline&)> setup = [](test::Pipeline&) {};
};

std::vector<Example> examples() {
  std::vector<Example> out;
  {
    // 1 feeds 2 and 3; 3 also takes an input, so it runs first in their level.
    MixerState s = console();
    s.strips = {plain(1), plain(2), plain(3)};
    s.connections = {route(1, 1, 2, proto::send::Post{}), route(2, 1, 3, proto::send::Post{}),
                     from_port(3, port("C", 0), 3), to_port(4, 2, port("C", 0))};
    out.push_back({"fan_out.json", {s}});
  }
  {
    // 2's gate listens to 1 before its fader: no audio edge, still a later level.
    MixerState s = console();
    s.strips = {plain(1), plain(2)};
    s.strips[1].key = proto::Key{proto::StripId{1}, false};
    s.connections = {from_port(1, port("C", 0), 1), to_port(2, 2, port("C", 1))};
    out.push_back({"side_chain.json", {s}});
  }
  {
    // 1 fed 2; the route is turned round. The old edge fades as a ghost and would close a
    // cycle: it is dropped, both nodes stay, with levels.
    MixerState a = console();
    a.strips = {plain(1), plain(2)};
    a.connections = {route(1, 1, 2, proto::send::Post{})};
    MixerState b = a;
    b.connections = {route(2, 2, 1, proto::send::Post{})};
    out.push_back({"ghost_cycle.json", {a, b}});
  }
  {
    // 1 and 2 key each other: neither can be ordered and both are left out, with the route
    // from 1; 3 plays.
    MixerState s = console();
    s.strips = {plain(1), plain(2), plain(3)};
    s.strips[0].key = proto::Key{proto::StripId{2}, false};
    s.strips[1].comp_key = proto::Key{proto::StripId{1}, true};
    s.connections = {from_port(1, port("C", 0), 3), to_port(2, 1, port("C", 0)),
                     to_port(3, 3, port("C", 1))};
    out.push_back({"live_cycle.json", {s}});
  }
  {
    // The chain of strip 1 grows by 100 frames: a new node replaces the old one, which
    // fades out as its ghost and hands over its delay lines and run states.
    MixerState a = console();
    a.strips = {plain(1), plain(2)};
    a.strips[0].inserts.push_back(proto::InsertKind{proto::insert::TestDelay{100}});
    a.chains = {{proto::StripId{1}, proto::ChainInfo{100, {100}, 64}}};
    a.connections = {from_port(1, port("C", 0), 1), route(2, 1, 2, proto::send::Post{})};
    MixerState b = a;
    b.chains = {{proto::StripId{1}, proto::ChainInfo{200, {200}, 64}}};
    out.push_back({"twins.json", {a, b}});
  }
  {
    // As above with a plug-in host: the ghost hands its lane over (mode 2) to the node
    // that replaces it (mode 3, 20 ms longer); strip 2 drives the other lane (mode 1).
    MixerState a = console();
    a.strips = {plain(1), plain(2)};
    for (auto& x : a.strips) x.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{0}});
    a.chains = {{proto::StripId{1}, proto::ChainInfo{100, {100}, 64}},
                {proto::StripId{2}, proto::ChainInfo{0, {0}, 64}}};
    a.connections = {from_port(1, port("C", 0), 1), route(2, 1, 2, proto::send::Post{}),
                     to_port(3, 2, port("C", 0))};
    MixerState b = a;
    b.chains[0].second = proto::ChainInfo{200, {200}, 64};
    const auto setup = [](test::Pipeline& p) {
      auto host = std::make_shared<sandbox::SandboxRt>();
      host->defer_wake = true;
      p.records.handles[proto::StripId{1}] = sandbox::Handle{host, 5, 6, 0, 1, 1};
      p.records.handles[proto::StripId{2}] = sandbox::Handle{host, 7, 8, 1, 1, 2};
    };
    out.push_back({"sandbox_modes.json", {a, b}, setup});
  }
  return out;
}

TEST(PlanDump, WorkedExamples) {
  for (const auto& e : examples()) {
    test::Pipeline p;
    e.setup(p);
    std::unique_ptr<Plan> plan;
    for (const auto& s : e.states) plan = p.step(s);
    const std::string got = pretty(dump(*plan));
    EXPECT_EQ(got, proto::test::golden(std::string("plan/") + e.file, got)) << e.file;
  }
}

}  // namespace
}  // namespace engine::plan
