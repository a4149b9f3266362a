/*
 * Exercises the device list, the snapshot differences and the watcher loop against a virtual host
 * registered for the length of a test. The loop runs on its own thread with a stepped clock, so a
 * test changes the host while the watcher sleeps, advances one period and then waits for the
 * posting. Postings stands in for the owner: its mutex guards both the queue and the refusal flag,
 * and it must outlive the watcher because the callback holds a pointer to it.
 */
#include "src/engine/device/watcher.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/audio/testing/audio.hpp"

namespace engine::device {
namespace {

using namespace audio_io;
using ostrell::AudioDevice;
using ostrell::AudioDeviceEvent;
namespace ev = ostrell::event;
namespace snap = ostrell::snapshot;

VirtualDeviceDesc dev(std::string uid, std::string name, std::uint16_t ins, std::uint16_t outs) {
  VirtualDeviceDesc d;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.clock = ClockKind::Manual;
  d.inputs = ins;
  d.outputs = outs;
  return d;
}

struct HostRig {
  std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>("virtual");
  // Registration is global, so the destructor takes the host out again; otherwise its devices
  // would show up in the next test's snapshots.
  HostRig() { register_host(host); }
  ~HostRig() { unregister_host("virtual"); }
};

// Compares snapshots pairwise. Each later comparison starts from the snapshot that ended the one
// before, so the steps depend on their order.
TEST(Snapshot, ChangesBetweenPasses) {
  HostRig r;
  r.host->add(dev("out", "Speakers", 0, 2)).value();
  auto prev = snap::build_snapshot();
  auto same = snap::build_snapshot();
  EXPECT_TRUE(snap::changes(prev, same).empty());

  r.host->add(dev("duplex", "Interface", 2, 2)).value();
  r.host->add(dev("mic", "Mic", 1, 0)).value();
  r.host->add(dev("unit2", "Interface", 2, 0)).value();  // a second unit of the model, inputs only
  auto next = snap::build_snapshot();
  const auto got = snap::changes(same, next);
  // The two units named Interface stay apart because devices are told apart by id, not by name.
  EXPECT_EQ(got, (std::vector<AudioDeviceEvent>{
                     ev::Added{{"virtual:duplex", "Interface"}},
                     ev::Added{{"virtual:mic", "Mic"}},
                     ev::Added{{"virtual:unit2", "Interface"}},
                 }));

  // The device is made the default before it goes, so the differences may hold default changes as
  // well. The removal must come first and appear once; the other events are left open.
  r.host->set_default(Direction::Output, "duplex");
  r.host->remove("duplex");
  r.host->set_default(Direction::Output, "out");
  auto after = snap::build_snapshot();
  const auto gone = snap::changes(next, after);
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone[0], AudioDeviceEvent(ev::Removed{{"virtual:duplex", "Interface"}}));
  EXPECT_EQ(std::count_if(gone.begin(), gone.end(),
                          [](const auto& e) { return std::holds_alternative<ev::Removed>(e); }),
            1);

  // A pass whose list cannot be read keeps the previous devices: nothing is reported.
  r.host->fail_listing("busy");
  auto failed = snap::build_snapshot();
  EXPECT_TRUE(snap::changes(after, failed).empty());
  EXPECT_TRUE(failed.outputs.count("virtual:out"));
}

// Five entries give four devices, since v:1 is both output and input. Bytewise, "Zed" precedes
// "app" because capitals sort before small letters, "app" precedes "apple" as its prefix, and the
// two named apple fall back to v:2 before v:3.
TEST(DeviceList, SortedByNameThenIdBytewise) {
  snap::DeviceSnapshot s;
  s.outputs["v:2"] = {"v:2", "apple"};
  s.outputs["v:1"] = {"v:1", "Zed"};
  s.outputs["v:4"] = {"v:4", "app"};
  s.inputs["v:3"] = {"v:3", "apple"};
  s.inputs["v:1"] = {"v:1", "Zed"};
  const auto l = list_devices(s);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].id, "v:1");
  EXPECT_EQ(l[1].id, "v:4");
  EXPECT_EQ(l[2].id, "v:2");
  EXPECT_EQ(l[3].id, "v:3");
}

// The owner's inbox as the watcher sees it.
struct Postings {
  std::mutex m;
  std::condition_variable cv;
  std::deque<HostDevices> q;
  bool refuse = false;
  PostDevices post() {
    return [this](HostDevices h) {
      std::lock_guard lock(m);
      // A refused list is dropped without a notification, so nobody may be blocked in wait() for
      // it.
      if (refuse) return false;
      q.push_back(std::move(h));
      cv.notify_all();
      return true;
    };
  }
  HostDevices wait() {
    std::unique_lock lock(m);
    // There is no timeout: a posting that never comes hangs the test instead of failing it.
    cv.wait(lock, [&] { return !q.empty(); });
    auto h = std::move(q.front());
    q.pop_front();
    return h;
  }
};

TEST(DeviceWatcher, PostsTheListAtStartAndAfterEveryArrivalAndDeparture) {
  audio::test::Lines lines;
  HostRig r;
  r.host->add(dev("card", "Interface", 2, 2)).value();
  Postings in;
  audio::test::StepClock clock;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    watch_devices(in.post(), clock);
    done = true;
  });
  // The watcher asleep: its last snapshot is taken, the next one follows a change made now.
  const auto asleep = [&] {
    while (clock.sleepers() == 0) std::this_thread::yield();
  };
  const auto pass = [&] { clock.advance(ostrell::AudioDeviceWatcher::kPeriodNs); };
  // The card has outputs, so the second list is empty.
  EXPECT_EQ(in.wait(), (HostDevices{{{"virtual:card", "Interface"}}, {}}));

  // A same-named input-only unit plugged in later is listed and is input-only.
  asleep();
  r.host->add(dev("unit2", "Interface", 2, 0)).value();
  pass();
  EXPECT_EQ(in.wait(),
            (HostDevices{{{"virtual:card", "Interface"}, {"virtual:unit2", "Interface"}},
                         {"virtual:unit2"}}));
  EXPECT_EQ(lines.count("device connected device=Interface (virtual:unit2)"), 1);

  asleep();
  r.host->remove("card");
  pass();
  EXPECT_EQ(in.wait(), (HostDevices{{{"virtual:unit2", "Interface"}}, {"virtual:unit2"}}));
  EXPECT_EQ(lines.count("device disconnected device=Interface (virtual:card)"), 1);

  // The default switching is no posting; the owner gone ends the thread at the next event.
  asleep();
  r.host->set_default(Direction::Input, "unit2");
  pass();
  asleep();
  {
    std::lock_guard lock(in.m);
    in.refuse = true;
  }
  r.host->add(dev("mic", "Mic", 1, 0)).value();
  // The number of periods needed is not assumed: time is advanced whenever the watcher sleeps,
  // until watch_devices has returned and set the flag.
  while (!done.load()) {
    if (clock.sleepers() > 0) clock.advance(ostrell::AudioDeviceWatcher::kPeriodNs);
    std::this_thread::yield();
  }
  watcher.join();
  // After the join the queue can be read without the lock. It being empty shows that the default
  // switch posted nothing and that the refused list was not kept.
  EXPECT_TRUE(in.q.empty());
}

}  // namespace
}  // namespace engine::device
