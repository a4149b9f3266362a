#include "src/uikit/rx/rx.hpp"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

namespace ui::rx {
namespace {

// An observer standing in for a component's render: counts notifications.
struct Probe : Observer {
  int hits = 0;
  void on_notify() override { ++hits; }
};

TEST(Signals, ReadSubscribesPeekDoesNotEveryWriteNotifies) {
  Signal<int> a(1), b(2);
  Probe p;
  {
    Tracking t(&p, nullptr);
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.peek(), 2);
  }
  a.set(1);  // the same value still notifies
  a.set(5);
  b.set(7);  // peeked only
  EXPECT_EQ(p.hits, 2);
  EXPECT_EQ(b.get(), 7);  // outside any observer: nothing subscribes
  b.set(8);
  EXPECT_EQ(p.hits, 2);
}

TEST(Signals, MemoNotifiesOnlyWhenItsValueChanges) {
  Scope scope;
  Signal<int> n(3);
  int computed = 0;
  auto parity = memo(&scope, [&] {
    ++computed;
    return n.get() % 2;
  });
  Probe p;
  {
    Tracking t(&p, nullptr);
    EXPECT_EQ(parity.get(), 1);
  }
  n.set(5);  // recomputed, same parity: readers not told
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(p.hits, 0);
  n.set(6);
  EXPECT_EQ(p.hits, 1);
  EXPECT_EQ(parity.peek(), 0);
  scope.dispose();  // a memo of an ended scope follows nothing
  n.set(7);
  EXPECT_EQ(computed, 3);
  EXPECT_EQ(parity.peek(), 0);
}

TEST(Effects, RunAfterFlushInCreationOrderAndNotFromPeekedWrites) {
  Scope scope;
  Signal<int> a(0), b(0);
  std::vector<std::string> log;
  effect(scope, [&] { log.push_back("first a=" + std::to_string(a.get())); });
  effect(scope, [&] { log.push_back("second b=" + std::to_string(b.peek())); });
  effect(scope, [&] { log.push_back("third a=" + std::to_string(a.get())); });
  EXPECT_TRUE(log.empty());  // nothing runs before the flush
  EXPECT_EQ(flush_effects(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"first a=0", "second b=0", "third a=0"}));
  log.clear();
  b.set(4);  // peeked: no run
  EXPECT_FALSE(effects_pending());
  // Both writes land before the flush: each reader runs once, in creation order.
  a.set(1);
  a.set(2);
  EXPECT_EQ(flush_effects(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"first a=2", "third a=2"}));
  scope.dispose();
  a.set(3);
  EXPECT_EQ(flush_effects(), 0u);
}

TEST(Effects, AnEffectWritingWhatItReadsRunsOncePerRound) {
  Scope scope;
  Signal<int> a(0);
  int runs = 0;
  effect(scope, [&] {
    ++runs;
    a.set(a.get() + 1);
  });
  EXPECT_EQ(flush_effects(), 1u);
  EXPECT_EQ(flush_effects(), 1u);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(effects_pending());
  scope.dispose();
  EXPECT_FALSE(effects_pending());
}

TEST(Effects, WakerHearsOfTheFirstPendingEffect) {
  int wakes = 0;
  auto token = add_waker([&] { ++wakes; });
  {
    Scope scope;
    Signal<int> a(0);
    effect(scope, [&] { a.get(); });
    effect(scope, [&] { a.get(); });
    EXPECT_EQ(wakes, 1);
    flush_effects();
    a.set(1);
    EXPECT_EQ(wakes, 2);
  }
  remove_waker(token);
  EXPECT_FALSE(effects_pending());  // the scope's end dropped the pending runs
}

TEST(Batch, EachWrittenSourceNotifiesOnceAtTheEnd) {
  Signal<int> a(0), b(0);
  Probe p;
  {
    Tracking t(&p, nullptr);
    a.get();
    b.get();
  }
  batch([&] {
    a.set(1);
    a.set(2);
    b.set(1);
    EXPECT_EQ(p.hits, 0);
    batch([&] { b.set(2); });
    EXPECT_EQ(p.hits, 0);
  });
  EXPECT_EQ(p.hits, 2);
}

TEST(Scopes, CleanupsRunChildrenFirstThenInReverse) {
  std::vector<std::string> order;
  {
    Scope root;
    root.on_cleanup([&] { order.push_back("root 1"); });
    Scope child(&root);
    child.on_cleanup([&] { order.push_back("child"); });
    root.on_cleanup([&] { order.push_back("root 2"); });
    root.dispose();
    EXPECT_TRUE(child.disposed());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"child", "root 2", "root 1"}));
}

TEST(Scopes, AChildMayOutliveItsParent) {
  auto root = std::make_unique<Scope>();
  auto child = std::make_unique<Scope>(root.get());
  root.reset();
  EXPECT_TRUE(child->disposed());
  EXPECT_EQ(child->parent(), nullptr);
  child.reset();
}

TEST(Contexts, FoundByTypeUpTheChainAndOptional) {
  struct Theme {
    std::string name;
  };
  Scope root;
  root.provide(Theme{"dark"});
  root.provide(42);
  Scope child(&root);
  child.provide(7);  // the nearer scope wins
  Tracking t(nullptr, &child);
  EXPECT_EQ(context<Theme>().name, "dark");
  EXPECT_EQ(context<int>(), 7);
  EXPECT_EQ(try_context<double>(), nullptr);
  EXPECT_THROW(context<double>(), std::logic_error);
}

struct Prefs {
  int layer = 1;
  std::string theme = "dark";
  bool half = false;
  bool operator==(const Prefs&) const = default;
};
BOOST_DESCRIBE_STRUCT(Prefs, (), (layer, theme, half))

TEST(Stores, FieldsAreSignalsOfTheirOwn) {
  Store<Prefs> s;
  EXPECT_EQ(s.peek(), Prefs{});
  Probe layer_reader, whole_reader;
  {
    Tracking t(&layer_reader, nullptr);
    s.field<&Prefs::layer>().get();
  }
  {
    Tracking t(&whole_reader, nullptr);
    s.get();
  }
  s.field<&Prefs::theme>().set("light");
  EXPECT_EQ(layer_reader.hits, 0);
  EXPECT_EQ(whole_reader.hits, 1);
  s.set(Prefs{4, "light", true});  // one round: each field notifies once
  EXPECT_EQ(layer_reader.hits, 1);
  EXPECT_EQ(whole_reader.hits, 4);
  EXPECT_EQ(s.peek(), (Prefs{4, "light", true}));
}

inline Global<int> COUNTER{[] { return 10; }};

TEST(Globals, MadeOnFirstUseAndShared) {
  COUNTER.reset();
  EXPECT_EQ(COUNTER.peek(), 10);
  Probe p;
  {
    Tracking t(&p, nullptr);
    COUNTER.get();
  }
  COUNTER.set(11);
  EXPECT_EQ(p.hits, 1);
  EXPECT_EQ(COUNTER.signal().peek(), 11);
}

TEST(Signals, NotifyingSurvivesSubscribersEndingEachOther) {
  Signal<int> a(0);
  auto second = std::make_unique<Probe>();
  struct Killer : Observer {
    std::unique_ptr<Probe>* victim;
    void on_notify() override { victim->reset(); }
  } killer;
  killer.victim = &second;
  {
    Tracking t(&killer, nullptr);
    a.get();
  }
  {
    Tracking t(second.get(), nullptr);
    a.get();
  }
  a.set(1);  // the killer ends the second subscriber before its turn
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(a.peek(), 1);
}

// A source read by thousands (a long list's rows reading the mirror): subscribers that leave,
// before or during a notification and in any order, are not told again, and every one that
// stays is told once per write, however the source has closed up behind those that left.
TEST(Signals, ThousandsOfSubscribersLeaveAndStayInAnyOrder) {
  Signal<int> a(0), b(0);
  constexpr std::size_t kN = 3000;
  std::vector<Probe> probes(2 * kN);  // the second half subscribes after the ender
  std::vector<bool> in(2 * kN, true);
  const auto subscribe = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      Tracking t(&probes[i], nullptr);
      a.get();
      if (i % 3 == 0) b.get();  // a second source, so one that leaves has two to leave
    }
  };
  subscribe(0, kN);
  // Every other one leaves between writes.
  for (std::size_t i = 0; i < kN; i += 2) {
    probes[i].clear_sources();
    in[i] = false;
  }
  // Some re-subscribe while told, as a memo does.
  struct Again : Observer {
    Signal<int>* source = nullptr;
    int hits = 0;
    void on_notify() override {
      ++hits;
      clear_sources();
      Tracking t(this, nullptr);
      source->get();
    }
  };
  std::vector<Again> again(100);
  for (auto& g : again) {
    g.source = &a;
    Tracking t(&g, nullptr);
    a.get();
  }
  // One that makes others leave at the first write: every fourth, before and after its place.
  struct Ender : Observer {
    std::vector<Probe>* probes = nullptr;
    std::vector<bool>* in = nullptr;
    void on_notify() override {
      for (std::size_t i = 1; i < probes->size(); i += 4)
        if ((*in)[i]) {
          (*probes)[i].clear_sources();
          (*in)[i] = false;
        }
    }
  } ender;
  ender.probes = &probes;
  ender.in = &in;
  {
    Tracking t(&ender, nullptr);
    a.get();
  }
  subscribe(kN, 2 * kN);
  a.set(1);
  ender.clear_sources();
  a.set(2);
  b.set(1);
  for (std::size_t i = 0; i < 2 * kN; ++i) {
    // Left before the writes, at the first (told already when before the ender), or stayed.
    const int from_a = i < kN && i % 2 == 0 ? 0 : i % 4 == 1 ? (i < kN ? 1 : 0) : 2;
    EXPECT_EQ(probes[i].hits, from_a + (in[i] && i % 3 == 0 ? 1 : 0)) << i;
  }
  for (auto& g : again) EXPECT_EQ(g.hits, 2);
}

void join(Observer& o, Source& s) {
  Tracking t(&o, nullptr);
  s.track();
}

// A subscriber that writes the source again while it notifies: the inner round tells those of
// its moment, and the outer round goes on at its own places, though most subscribers left.
TEST(Signals, AWriteDuringTheSourcesOwnRoundKeepsTheOuterRoundsPlaces) {
  Source s;
  std::vector<Probe> probes(10);
  struct Rewriter : Observer {
    Source* s = nullptr;
    std::vector<Probe>* probes = nullptr;
    int hits = 0;
    void on_notify() override {
      if (++hits > 1) return;
      for (std::size_t i = 0; i < 8; ++i) (*probes)[i].clear_sources();
      s->notify();
    }
  } w;
  w.s = &s;
  w.probes = &probes;
  join(w, s);
  for (auto& p : probes) join(p, s);
  s.notify();
  EXPECT_EQ(w.hits, 2);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(probes[i].hits, i < 8 ? 0 : 2) << i;
  EXPECT_EQ(s.subscriber_count(), 3u);
  // Closed up once the round ended: one that leaves now leaves its own place.
  probes[8].clear_sources();
  s.notify();
  EXPECT_EQ(s.subscriber_count(), 2u);
  EXPECT_EQ(probes[8].hits, 2);
  EXPECT_EQ(probes[9].hits, 3);
}

TEST(Signals, RejoiningDuringARoundAndAnEndedSourceKeepTheCountsRight) {
  auto s = std::make_unique<Source>();
  Source other;
  Probe a, b, late;
  // Moves `a` behind everyone mid-round, as a re-run does: it is told in the next round.
  struct Mover : Observer {
    Source* s = nullptr;
    Observer* a = nullptr;
    bool done = false;
    void on_notify() override {
      if (std::exchange(done, true)) return;
      a->clear_sources();
      join(*a, *s);
    }
  } mover;
  mover.s = s.get();
  mover.a = &a;
  join(mover, *s);
  join(a, *s);
  join(a, other);
  join(b, *s);
  join(b, *s);  // a second read subscribes once
  s->notify();
  EXPECT_EQ(a.hits, 0);
  EXPECT_EQ(b.hits, 1);
  EXPECT_EQ(s->subscriber_count(), 3u);
  EXPECT_EQ(a.source_count(), 1u);  // `other` went with the clear
  s->notify();
  EXPECT_EQ(a.hits, 1);
  EXPECT_EQ(b.hits, 2);
  join(late, *s);
  s.reset();  // its subscribers forget it and can still leave or outlive it
  EXPECT_EQ(a.source_count(), 0u);
  EXPECT_EQ(b.source_count(), 0u);
  b.clear_sources();
  join(late, other);
  other.notify();
  EXPECT_EQ(late.hits, 1);
}

#ifndef NDEBUG
TEST(ThreadCheck, ReactiveStateOffTheUiThreadAborts) {
  Signal<int> s(0);
  s.set(1);  // binds this thread as the UI thread
  EXPECT_DEATH(
      {
        std::thread other([&] { s.set(2); });
        other.join();
      },
      "off the UI thread");
}
#endif

}  // namespace
}  // namespace ui::rx
