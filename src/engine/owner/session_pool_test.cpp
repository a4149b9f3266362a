// A session opened seamlessly over the plug-in pool (stub hosts that record what they are
// sent): the pool keeps the settings the switch gave it, against the live ones a capture
// asked for before the switch brings back after it.

#include <gtest/gtest.h>

#include "src/engine/owner/req.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {
namespace {

using test::blob;
using test::CardOwner;
using test::kMs;

// The newest chain each stub host was sent for `member`.
std::optional<shm::to_host::Chain> last_chain(const CardOwner& rig, std::uint64_t member) {
  std::optional<shm::to_host::Chain> out;
  for (const auto& h : rig.hosts)
    for (const auto& c : h->got)
      if (const auto* t = std::get_if<sandbox::ctl::To>(&c); t && t->member == member)
        if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg)) out = *ch;
  return out;
}

TEST(SessionPool, ASeamlessSwitchKeepsTheSettingsItGaveThePool) {
  test::LogCapture logs;
  CardOwner rig({.pool = true});
  rig.open();
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  const proto::Inserts inserts{kind};
  const proto::StripId kept = rig.strip(inserts);
  rig.post(req::HostSaid{kept.value, rig.member(kept),
                         shm::from_host::State{0, kind, blob("live"), 120}});
  rig.run_inbox();
  ASSERT_EQ(rig.pool().states_of(kept).size(), 1u);

  // The file: the same strip with its saved settings, and one more strip with its own.
  proto::MixerState next = rig.state();
  ASSERT_FALSE(proto::run_command(next, proto::cmd::AddStrip{proto::Width::Mono}).refused());
  proto::Strip added = next.strips.back();
  added.inserts = inserts;
  ASSERT_FALSE(proto::run_command(next, proto::cmd::SetStrip{added}).refused());
  next.plugin_states = {proto::PluginState{kept, 0, kind, blob("saved")},
                        proto::PluginState{added.id, 0, kind, blob("fresh")}};
  next.session = {};
  next.session.name = "Show";
  const std::uint64_t member = rig.member(kept);
  rig.post(req::Disk{session::reply::SessionLoaded{"Show", std::move(next)}});
  rig.run_inbox();
  ASSERT_TRUE(logs.logged("session switched seamlessly session=Show"))
      << ::testing::PrintToString(logs.messages());
  ASSERT_EQ(rig.member(kept), member) << "the strip stayed in its sandbox";

  // The capture asked for before the switch answers after it, with the live settings.
  rig.post(req::HostSaid{kept.value, member, shm::from_host::State{0, kind, blob("live"), 120}});
  rig.run_inbox();
  for (int i = 0; i < 4; ++i) rig.tick_after(500 * kMs);

  const auto held = [&](proto::StripId s) -> std::optional<proto::StateBlob> {
    const auto st = rig.pool().states_of(s);
    if (st.size() != 1) return std::nullopt;
    const auto& [slot, k, b] = st[0];
    return b;
  };
  EXPECT_EQ(held(kept), blob("saved"));
  EXPECT_EQ(held(added.id), blob("fresh"));
  const auto chain = last_chain(rig, member);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->states.size(), 1u);
  EXPECT_EQ(chain->states[0], blob("saved")) << "the host was sent the saved settings";
  // Saves write the state's copy: it follows the pool's.
  std::vector<proto::PluginState> saved;
  for (const auto& p : rig.state().plugin_states)
    if (p.strip == kept || p.strip == added.id) saved.push_back(p);
  EXPECT_EQ(saved.size(), 2u);
  for (const auto& p : saved) EXPECT_EQ(p.blob, p.strip == kept ? blob("saved") : blob("fresh"));
}

}  // namespace
}  // namespace engine
