#pragma once
// A random console and a random change to it (strips rewritten, routes added, removed and
// rewired, with what the change reports), for the tests of the latency model and the budget
// judgement that follow a change instead of working the state out whole.

#include <cstdint>
#include <random>

#include "src/proto/rules/latency.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto::latency_testing {

struct RandomChange {
  MixerState before;
  MixerState after;
  LatencyChange change;
};

// Random consoles and changes to them, each change made to the state the last one left.
class Random {
 public:
  explicit Random(std::mt19937& rng) : rng_(rng) {}

  MixerState console() {
    using namespace check_testing;
    MixerState s;
    s.budget = BudgetMs{static_cast<float>(2 + pick(6))};
    if (pick(2)) s.groups.push_back(DelayGroup{"A", BudgetMs{3.0f}, {{"out", 1}}, {}});
    if (pick(2)) open_clock(s, 48000, 32u << pick(3));
    if (pick(3) == 0) s.solo_buses.emplace_back();
    n_ = 2 + pick(10);
    for (std::uint32_t id = 1; id <= n_; ++id) s.strips.push_back(strip(id));
    next_ = 1;
    for (std::uint32_t k = pick(3 * n_); k > 0; --k) s.connections.push_back(route(next_++));
    return s;
  }

  RandomChange change(const MixerState& s) {
    MixerState after = s;
    LatencyChange change;
    for (std::uint32_t k = 1 + pick(3); k > 0; --k) {
      const auto fed = [&](const Connection& c) {
        if (const auto* to = std::get_if<dest::Strip>(&c.to)) change.fed.push_back(to->id);
      };
      switch (pick(4)) {
        case 0: {  // a strip's chain, late allowance and tap
          Strip& x = after.strips[pick(n_)];
          const StripId id = x.id;
          x = strip(id.value);
          change.strips.push_back(id);
          break;
        }
        case 1: {  // a new route
          after.connections.push_back(route(next_++));
          change.routes.push_back(after.connections.back().id);
          fed(after.connections.back());
          break;
        }
        case 2:  // a route removed
          if (!after.connections.empty()) {
            const auto at = after.connections.begin() + pick(after.connections.size());
            change.routes.push_back(at->id);
            fed(*at);
            after.connections.erase(at);
          }
          break;
        default:  // a route rewired
          if (!after.connections.empty()) {
            Connection& c = after.connections[pick(after.connections.size())];
            fed(c);
            c = route(c.id.value);
            change.routes.push_back(c.id);
            fed(c);
          }
          break;
      }
    }
    return RandomChange{s, std::move(after), std::move(change)};
  }

 private:
  std::uint32_t pick(std::size_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  Strip strip(std::uint32_t id) {
    using namespace check_testing;
    Strip x = check_testing::strip(id);
    for (std::uint32_t k = pick(3); k > 0; --k)
      x.inserts.push_back(InsertKind{insert::TestDelay{pick(400)}});
    if (pick(5) == 0) x.late = late::Ms{static_cast<float>(pick(4))};
    if (pick(8) == 0) x.late = late::Auto{};
    x.send_tap = pick(2) ? Tap{tap::PreFader{}} : Tap{tap::Input{}};
    return x;
  }

  Connection route(std::uint32_t id) {
    using namespace check_testing;
    const std::uint32_t from = 1 + pick(n_);
    Send send = send::Post{};
    if (pick(3) == 0) send = pre(tap::AfterInsert{static_cast<std::uint8_t>(pick(3))}, pick(2));
    switch (pick(5)) {
      case 0:
        return to_port(id, from, port(pick(2) ? "out" : "mon", 1 + pick(3)), send);
      case 1:
        return Connection{ConnId{id}, source::Hw{port("in", 1 + pick(3))},
                          dest::Strip{StripId{1 + pick(n_)}}};
      case 2:
        return Connection{ConnId{id}, source::Solo{0}, dest::Strip{StripId{1 + pick(n_)}}};
      default:
        // Mostly towards later strips, so that most states have no loop.
        const std::uint32_t to = pick(6) == 0 ? 1 + pick(n_) : std::min(n_, from + 1 + pick(3));
        return check_testing::route(id, from, to, send);
    }
  }

  std::mt19937& rng_;
  std::uint32_t n_ = 0;
  std::uint32_t next_ = 1;
};

inline RandomChange random_change(std::mt19937& rng) {
  Random r(rng);
  return r.change(r.console());
}

}  // namespace proto::latency_testing
