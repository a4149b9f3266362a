// Faults in the middle of a command's write: every allocation of the write is made to fail
// in turn, and each time the state must be back exactly as it was. Its own program, since it
// replaces the global allocation functions.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "src/proto/apply/apply.hpp"
#include "src/proto/apply/undo.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace {

// Counts down the allocations once armed; the one that reaches zero throws, once.
std::atomic<long> countdown{-1};

void* allocate(std::size_t n) {
  if (countdown.load(std::memory_order_relaxed) >= 0 && countdown.fetch_sub(1) == 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace proto {
namespace {

Strip strip(std::uint32_t id) {
  Strip s;
  s.id = StripId{id};
  s.name = "S" + std::to_string(id);
  return s;
}

Connection route(std::uint32_t id, Source from, Dest to) {
  return Connection{ConnId{id}, std::move(from), std::move(to)};
}

// Four strips, strip 1 soloed with a tap-following send to strip 4, and two outputs.
MixerState console() {
  MixerState s;
  ensure_defaults(s);
  for (std::uint32_t i = 1; i <= 4; ++i) {
    s.strips.push_back(strip(i));
    s.channel_list.push_back(StripId{i});
  }
  s.next_id = 5;
  const HwPort out{"out", 0, Width::Stereo};
  s.connections.push_back(route(1, source::Strip{StripId{1}, send::Post{}}, dest::Hw{out}));
  s.connections.push_back(route(
      2, source::Strip{StripId{1}, send::Pre{tap::PreFader{}, -6.0f, false, true}},
      dest::Strip{StripId{4}}));
  s.connections.push_back(route(3, source::Strip{StripId{2}, send::Post{}}, dest::Hw{out}));
  s.next_conn = 4;
  s.solos = {StripId{1}};
  return s;
}

// Every allocation of the write fails in turn; returns how many faults were made.
int every_fault(const MixerState& before, const Delta& delta, const MixerState& after) {
  for (long n = 0;; ++n) {
    MixerState s = before;
    bool faulted = false;
    countdown = n;
    try {
      undo::apply_or_rewind(s, delta);
    } catch (const std::bad_alloc&) {
      faulted = true;
    }
    countdown = -1;
    if (!faulted) {
      EXPECT_EQ(s, after);
      return static_cast<int>(n);
    }
    EXPECT_EQ(s, before) << "after a fault at allocation " << n;
    if (s != before) return static_cast<int>(n);
  }
}

TEST(UndoFault, AFaultAnywhereInAWriteLeavesTheStateAsItWas) {
  const MixerState base = console();
  Strip tapped = strip(1);
  tapped.send_tap = tap::Input{};
  tapped.name = "Kick";
  Strip listening = strip(2);
  listening.section.comp.listen = true;
  const HwPort out{"out", 1, Width::Stereo};
  struct Case {
    const char* what;
    Delta delta;
  };
  const Case cases[] = {
      {"a strip whose send follows its tap", delta::Strip{tapped}},
      {"a new strip", delta::Strip{strip(9)}},
      {"a strip that listens", delta::Strip{listening}},
      {"a batch of every kind of record",
       delta::Batch{{delta::Strip{tapped}, delta::Strip{strip(9)},
                     delta::Connected{route(4, source::Strip{StripId{3}, send::Post{}},
                                           dest::Hw{out})},
                     delta::Connected{route(1, source::Strip{StripId{1}, send::Post{}},
                                           dest::Hw{out})},
                     delta::Disconnected{ConnId{3}}, delta::Tempo{90.0f},
                     delta::StripRemoved{StripId{2}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MixerState after = base;
    apply(after, c.delta);
    ASSERT_NE(after, base);
    EXPECT_GT(every_fault(base, c.delta, after), 0);
  }
}

TEST(UndoFault, ACommandFaultingAnywhereAnswersItPanickedAndChangesNothing) {
  const MixerState base = console();
  Strip set = strip(1);
  set.send_tap = tap::Input{};
  set.fader_db = -10.0f;
  const Command command = cmd::SetStrip{set};
  int panicked = 0;
  for (long n = 0;; ++n) {
    MixerState s = base;
    countdown = n;
    const Outcome out = run_command(s, command);
    countdown = -1;
    if (!out.refused()) {
      ASSERT_TRUE(out.has_delta());
      MixerState after = base;
      apply(after, out.delta());
      EXPECT_EQ(s, after);
      break;
    }
    EXPECT_EQ(out.refusal(), "it panicked");
    ASSERT_EQ(s, base) << "after a fault at allocation " << n;
    ++panicked;
  }
  EXPECT_GT(panicked, 0);
}

}  // namespace
}  // namespace proto
