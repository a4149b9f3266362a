// Follower devices: their records and the checks a new follower list must pass.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The default clock keeps a follower clear of the sample-rate check, which only Locked entries
// meet here; tests that are not about rates leave the argument out.
Secondary follower(std::string id, std::string name, Clock clock = Clock::DriftCorrected) {
  return {{std::move(id), std::move(name)}, clock};
}

TEST(Secondary, Forms) {
  const std::vector<Secondary> list{follower("aoip:1", "Stage", Clock::Locked),
                                    follower("coreaudio:x", "Bühne")};
  // Pins the exact JSON: the device nests as its own object, the clock is its bare variant name
  // and "ü" is written unescaped.
  EXPECT_EQ(serde::to_json(list),
            R"([{"device":{"id":"aoip:1","name":"Stage"},"clock":"Locked"},)"
            R"({"device":{"id":"coreaudio:x","name":"Bühne"},"clock":"DriftCorrected"}])");
  EXPECT_EQ(serde::from_text<std::vector<Secondary>>(serde::to_text(list).value()).value(), list);
  // A record also reads from a plain array in field order, and so does the device nested inside
  // it.
  EXPECT_EQ(serde::from_json<Secondary>(R"([["a","A"],"Locked"])").value(),
            follower("a", "A", Clock::Locked));
  // Reading has no default for the clock, although follower() supplies one, so a stored entry must
  // name it.
  EXPECT_THAT(test::json_error<Secondary>(R"({"device":{"id":"a","name":"A"}})"),
              StartsWith("missing field `clock`"));
  EXPECT_THAT(test::json_error<Secondary>(R"({"device":{"id":"a","name":"A"},"clock":"Free"})"),
              StartsWith("unknown variant `Free`, expected one of `DriftCorrected`, `Locked`"));
  EXPECT_THAT(test::json_error<Secondary>("true"), HasSubstr("expected struct Secondary"));

  // The latencies are required on reading even when they are 0, as the missing `out_latency` below
  // shows.
  const SecondaryState s{"aoip:1", device_state::Open{48000, 8, 0, 64}, 96, 0};
  EXPECT_EQ(serde::to_json(s),
            R"({"id":"aoip:1","state":{"Open":{"rate":48000,"inputs":8,"outputs":0,"block":64}},)"
            R"("in_latency":96,"out_latency":0})");
  EXPECT_EQ(serde::from_text<SecondaryState>(serde::to_text(s).value()).value(), s);
  EXPECT_THAT(test::json_error<SecondaryState>(R"({"id":"a","state":"Closed","in_latency":0})"),
              StartsWith("missing field `out_latency`"));
  EXPECT_THAT(test::json_error<SecondaryState>("1"), HasSubstr("expected struct SecondaryState"));
}

// A console with master "m" open at 48000 Hz. The states give f1 another rate, 44100 Hz, and f2
// the same one, so a Locked f1 is refused and a Locked f2 passes.
struct Rig {
  DeviceInfo master{"m", "Desk"};
  std::vector<Secondary> current{follower("f1", "Stage Box")};
  std::string acting;
  DeviceState clock = device_state::Open{48000, 2, 2, 64};
  std::vector<SecondaryState> states{
      {"f1", device_state::Open{44100, 8, 8, 64}, 0, 0},
      {"f2", device_state::Open{48000, 8, 8, 64}, 0, 0},
  };

  // The result points at this rig's own members, so the rig must outlive it. An empty `acting` is
  // passed as null, meaning that no follower holds the clock.
  FollowerCheck check(bool with_master = true) const {
    return {with_master ? &master : nullptr, acting.empty() ? nullptr : &acting, current, &clock,
            states};
  }
};

TEST(Secondaries, RefusalsInTheConsolesOrder) {
  Rig rig;
  std::vector<Secondary> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(follower("d" + std::to_string(i), "D"));
  std::vector<Secondary> eight(nine.begin(), nine.end() - 1);
  // The count is tested before the master: nine entries without a master still get the count
  // message. Eight is the largest list that passes, and even an empty list is refused without a
  // master.
  EXPECT_EQ(secondaries_refusal(nine, rig.check(false)), "at most 8 secondary devices");
  EXPECT_EQ(secondaries_refusal(eight, rig.check()), std::nullopt);
  EXPECT_EQ(secondaries_refusal({}, rig.check(false)), "pick a master device first");
  EXPECT_EQ(secondaries_refusal(eight, rig.check(false)), "pick a master device first");

  const std::string long_name(256, 'x');
  const std::string long_umlauts = std::string(255, 'x') + "ü";  // 256 characters, 257 bytes
  const std::string long_id(256, 'i');
  struct Case {
    std::vector<Secondary> list;
    std::optional<std::string> refusal;
  };
  // Each limit is tried at its last accepted value and one beyond. Ids count bytes: 256 pass, 257
  // do not. Names count characters: 255 "x" and one "ü" pass although they take 257 bytes, while
  // 256 "x" and one "ü" are 257 characters and fail. The master and duplicate checks go by id
  // alone, since the names differ in those cases, and a duplicate is reported under the later
  // entry's name.
  const Case cases[] = {
      {{follower(long_id, "A")}, std::nullopt},
      {{follower(long_id + "i", "A")}, "that device id is too long"},
      {{follower("a", long_umlauts)}, std::nullopt},
      {{follower("a", long_name + "ü")}, "that device name is too long"},
      {{follower("m", "Desk again")}, "Desk again is the master device"},
      {{follower("a", "One"), follower("a", "Two", Clock::Locked)}, "Two is listed twice"},
      // Faults are found entry by entry: the second entry's long id comes after the first's
      // duplicate check.
      {{follower("a", "One"), follower("a", "Two"), follower(long_id + "i", "Three")},
       "Two is listed twice"},
      {{follower("f1", "Stage Box", Clock::Locked)},
       "Locked needs the same sample rate: Stage Box runs at 44100 Hz, the master at 48000 Hz"},
      {{follower("f2", "Rack", Clock::Locked)}, std::nullopt},
      {{follower("f1", "Stage Box")}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secondaries_refusal(c.list, rig.check()), c.refusal)
        << (c.list.empty() ? "" : c.list.front().device.name);

  // The same Locked follower passes while the clock device is not open.
  rig.clock = device_state::Opening{};
  // With the clock device still opening there is no master rate to hold 44100 Hz against, so the
  // entry refused above now passes.
  EXPECT_EQ(secondaries_refusal({{follower("f1", "Stage Box", Clock::Locked)}}, rig.check()),
            std::nullopt);
}

TEST(Secondaries, TheActingClockStaysListed) {
  Rig rig;
  rig.acting = "f1";
  // The new list leaves out f1, and `acting` holds only its id, so the name in the message has to
  // come from the current list.
  EXPECT_EQ(secondaries_refusal({{follower("f2", "Rack")}}, rig.check()),
            "Stage Box holds the clock while Desk is away: make Desk the master again first");
  // Keeping the acting follower is enough; other entries may be added beside it.
  EXPECT_EQ(
      secondaries_refusal({{follower("f1", "Stage Box"), follower("f2", "Rack")}}, rig.check()),
      std::nullopt);
}

TEST(SelectDevice, Refusals) {
  const std::vector<Secondary> list{follower("f1", "Stage Box")};
  // A device cannot be master and follower at once. Clearing the master is refused only while
  // followers are listed, because they need one.
  EXPECT_EQ(select_device_refusal(DeviceInfo{"f1", "Stage Box"}, list),
            "Stage Box is a secondary device: take it out of the list first");
  EXPECT_EQ(select_device_refusal(std::nullopt, list),
            "pick a master or remove the secondary devices first");
  EXPECT_EQ(select_device_refusal(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(select_device_refusal(DeviceInfo{"m", "Desk"}, list), std::nullopt);
}

}  // namespace
}  // namespace proto
