#pragma once
// The main thread's side of a member: its insert slots, the rebuild of a chain message into
// slots, publication to the lane with the `Running` handshake, and the dispatch of the
// engine's messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <map>

#include "platform/rt/rt.hpp"
#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/lane.hpp"
#include "src/plugin_host/upkeep.hpp"
#include "src/shm/link.hpp"
#include "src/shm/shm.hpp"

namespace plugin_host {

struct Slot {
  std::optional<proto::InsertKind> kind;
  std::uint64_t width = 1;
  PluginPtr plugin;
};
using Slots = std::vector<Slot>;

// What the stdin reader prepared for a new member.
struct Attached {
  std::shared_ptr<shm::Segment> segment;
  std::shared_ptr<ChainsIn> chains_in;
  std::shared_ptr<ChainsOut> chains_out;
  std::shared_ptr<Cell> heard;
  std::uint32_t frames = 0;
};

struct Member {
  Slots slots;
  std::optional<std::vector<std::uint32_t>> pending_after;
  std::uint32_t published_epoch = 0;
  std::uint32_t published_latency = 0;
  std::uint32_t published_chunks = 0;
  bool published_feed = false;
  std::uint32_t reported_epoch = 0;
  std::optional<std::uint64_t> awaiting;  // monotonic ns of the last `Running`
  std::shared_ptr<shm::Segment> segment;
  std::shared_ptr<ChainsIn> chains_in;
  std::shared_ptr<ChainsOut> chains_out;
  std::shared_ptr<Cell> heard;
  std::uint64_t width = 1;
  std::uint32_t frames = 0;
  std::uint32_t epoch_counter = 0;
  std::uint32_t min_chunks = 0;
  bool changed = false;
  bool refed = false;
  std::map<std::uint8_t, Capture> captures;
  std::map<std::uint8_t, Watch> watches;
  editor::Places places;  // embedded-editor placements and when they came
  std::map<std::uint8_t, proto::EditorState> slot_states;  // panels that could not open
  std::vector<std::pair<std::uint8_t, proto::EditorState>> sent_editors;
  // Last, so they close first: they hold plug-ins of the slots.
  editor::Editors editors;
};

// The plug-in of each slot, for the editor code.
editor::SlotPlugins slot_plugins(const Member& m);

namespace main_msg {
struct Attach {
  std::uint64_t member = 0;
  Attached attached;
};
struct Detach {
  std::uint64_t member = 0;
};
struct To {
  std::uint64_t member = 0;
  shm::ToHost msg;
};
}  // namespace main_msg
using Main = std::variant<main_msg::Attach, main_msg::Detach, main_msg::To>;

// The callbacks of a rebuild.
struct BuildCalls {
  std::function<bool(std::size_t)> has_state;
  std::function<PluginPtr(std::uint8_t, const proto::InsertKind&, const PluginPtr& predecessor)>
      load;
  std::function<void(const PluginPtr&, const proto::InsertKind&)> apply;
};

// The new slot list for `kinds` at `width`: positions before the first gained or lost plug-in
// keep their instances, later plug-ins reload with their predecessor's settings.
Slots build(const Slots& current, proto::Inserts kinds, std::uint64_t width,
            const BuildCalls& calls);

// Level settings of a plug-in that stays; a changed target restarts its ramp.
void apply_levels(vst3::Plugin& p, const proto::InsertKind& kind);

// The report on restoring saved settings, if any.
std::optional<shm::FromHost> settings_report(std::uint8_t slot, const proto::InsertKind& kind,
                                             const std::optional<std::string>& refusal,
                                             const std::optional<std::string>& note, bool strict);

// Chain width of a message: 0 means 1, above 2 means 2.
std::uint64_t chain_width(std::uint8_t width);

// The process-wide things the main thread's handlers need.
struct Host {
  vst3::Host* vst3 = nullptr;
  std::shared_ptr<Lane> lane;
  std::uint32_t block = 0;
  std::uint32_t rate = 0;
  const rt::Clock* clock = &rt::MonotonicClock::instance();
  std::unordered_map<std::uint64_t, std::unique_ptr<Member>> members;
  // The window-server context, made by the first message that needs a window; kept.
  std::unique_ptr<editor::Context> editor;
};

// The editor context, made on first need (none without a window server).
editor::Context* editor_context(Host& host);

// Carries out one message from the stdin reader.
void handle(Host& host, Main msg);

// What the plug-ins of the process reported since the last main-loop pass.
struct UpkeepFlags {
  bool latency = false;  // a plug-in's latency changed
  bool params = false;   // a plug-in asked to be reloaded or renamed its parameters
};

// The member's periodic pass: stale editors, embedded panels and the editor report (with a
// window-server context), settings capture, parameter watches, latency re-check, publish,
// `Running` report, retire. True when the member shows an embedded panel.
bool upkeep(Member& m, const UpkeepFlags& flags, const rt::Clock& clock,
            editor::Context* ctx = nullptr);

// The pieces of that pass, for tests.
bool recheck_latency(Member& m);
bool publish(Member& m, std::uint64_t now_ns);
bool report_running(Member& m, std::uint64_t now_ns);
void retire_chains(Member& m);

}  // namespace plugin_host
