#pragma once
// The owner's session work: the session, file and route commands, the disk thread's answers,
// opening another session (seamless after a settle wait, or muted), the end of the load mute
// and the rule that decides when a save leaves the session clean. Runs on the owner's task
// only; reaches the owner through `SessionHands`.

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/engine/chan/broadcast.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/plugin_state.hpp"

namespace proto {
struct BatchFit;
struct Command;
struct Delta;
struct RoutesResult;
struct SessionInfo;
struct SlotCopy;
struct Strip;
struct StripFile;
struct Template;
namespace cmd {
struct AddFromTemplate;
}
}  // namespace proto

namespace engine {

struct Req;
namespace req {
struct SwitchDue;
struct PartialDue;
struct PartialSaveDue;
struct StripSaveDue;
struct StripCopyDue;
struct TemplateClosed;
}  // namespace req
namespace session {
class Files;
struct Reply;
namespace reply {
struct PartialRead;
struct PartialTargetRead;
struct StripFileReady;
}  // namespace reply
}  // namespace session

inline constexpr std::chrono::seconds kLoadMuteAtMost{5};
inline constexpr std::chrono::seconds kAutosaveNoticeEvery{60};

struct SessionHands {
  std::function<const proto::MixerState&()> state;
  // Applied to the live state and broadcast, the plan and the clock device following.
  std::function<void(proto::Delta)> emit;
  // The same, the line going only to the connections `to`.
  std::function<void(proto::Delta, Audience to)> emit_to;
  // The connection whose command is being handled; 0 for the engine's own.
  std::function<std::uint64_t()> asker;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Posts `req` into the owner's inbox, to be handled in a later turn.
  std::function<void(Req req)> post;
  // Posts `req` into the owner's inbox after `wait`.
  std::function<void(Req req, std::chrono::milliseconds wait)> defer;
  // Another session becomes the live one: the held command goes and the session generation
  // rises, so every delayed job of the old one is dropped.
  std::function<void()> replaced;
  std::function<std::uint64_t()> generation;
  // The next periodic autosave writes even when nothing changed.
  std::function<void()> autosave_again;
  // The clock device's load mute.
  std::function<void(bool on)> load_mute;
  // Whether the outputs have gone silent (true without an open clock device).
  std::function<bool()> output_silent;
  // A batch of routes a template asks for, with its log line and notice.
  std::function<void(proto::RoutesResult)> routes;
  // The plan runtime's one-shot glide for the next parameter sync: a recall that fades.
  std::function<void(float ms)> glide;
  // A marker dropped into the take that records now, as a client's marker is.
  std::function<void(std::string label)> marker;
  // Every gain match still measuring ends, told to the clients with `why`.
  std::function<void(std::string why)> end_matches;
  // The plan runtime and the analysers forget the last session's strips: the next plan
  // starts every strip afresh.
  std::function<void()> reset_plan;
  // The plug-in pool's side; each empty while no pool runs.
  struct Pool {
    // The strip's host member reports its plug-in settings now.
    std::function<void(proto::StripId)> capture;
    // The full file (with plug-in settings) the pool keeps for a template id.
    std::function<std::optional<proto::StripFile>(std::uint32_t)> template_file;
    // The plug-in settings the pool holds for one strip's inserts: what its files carry.
    std::function<proto::SlotStates(proto::StripId)> states_of;
    // Every insert's settings the pool holds, by (strip, slot); none while no pool runs.
    std::function<std::optional<proto::PluginStates>()> settings;
    // Stores a template's full file and raises the pool's change counter.
    std::function<void(std::uint32_t, proto::StripFile)> store_template;
    // Settings from a session load or recall (only those differing from what the pool holds
    // when `only_changed`), gliding for the given time or not; gives how many were too large
    // for a session file. The loads are a `proto::PluginLoads`, written out to keep the
    // recall path out of this header.
    std::function<std::size_t(const std::vector<std::pair<proto::StripId, proto::SlotState>>&,
                              bool only_changed,
                              std::optional<std::uint32_t> glide_ms)>
        load_states;
    // Whether every plug-in chain the state asks for runs: the load mute waits for them.
    std::function<bool()> chains_running;
    // An optimise lays every chain out afresh: the load mute does not end meanwhile.
    std::function<bool()> relaying_out;
    // The optimise's relayout, once the outputs are silent: every host goes and the chains
    // are placed again.
    std::function<void()> relay_out;
    // A session opened muted, before it is installed: its plug-in settings replace the pool's
    // and only those that differ from what the running members hold load again.
    std::function<void(const proto::MixerState& next)> opened;
    // A switched-to session's templates, full files, replace the pool's table.
    std::function<void(const std::vector<proto::Template>&)> set_templates;
    // A seamless switch handed the pool its settings: they are the new session's, and nothing
    // replaces them with the live state's copy at the turn's end.
    std::function<void()> took_switch;
  } pool;
  session::Files* files = nullptr;  // none: nothing is read or written
};

class SessionDesk {
 public:
  explicit SessionDesk(SessionHands hands) : h_(std::move(hands)) {}

  // A command the common path let through (applied or nothing to apply).
  void command(const proto::Command& command);
  // A disk answer; false when it is the owner's own (the lists).
  bool disk(session::Reply& reply);
  void switch_due(req::SwitchDue due);
  void partial_due(req::PartialDue due);
  void partial_save_due(req::PartialSaveDue due);
  void strip_save_due(req::StripSaveDue due);
  // At shut-down: every strip file still waiting for its timer is written now; those asked
  // for under a session replaced meanwhile are dropped. None waits afterwards.
  void save_waiting();
  void strip_copy_due(req::StripCopyDue due);
  // A command the common path applied: the shared-slot copies it calls for. `before`: the
  // strip a `SetStrip` replaced.
  void applied(const proto::Command& command, const std::optional<proto::Strip>& before);
  // The editor of a template whose watch lapsed 500 ms ago is folded back and closed. False
  // when the close belongs to another session: its turn ends there.
  bool template_closed(req::TemplateClosed closed);
  // The tick's lapse of template watches not renewed for more than 3 s.
  void template_tick();
  // The resets that follow any wholesale replacement of the state.
  void switched();
  // A load of the plug-in hosts' own (an optimise) mutes the outputs as a session load does;
  // `loaded` ends it.
  void mute_for_load();
  // Ends the load mute once every chain runs and the output is silent, or after 5 s; an
  // optimise's relayout first, once the output is silent. Once a tick and after every request
  // turn.
  void loaded();

  std::optional<std::uint64_t> pending_switch() const { return pending_; }
  bool load_muted() const { return load_mute_since_.has_value(); }
  std::size_t template_watches() const { return watches_.size(); }
  // The copy of the live state a session file holds: the pool's plug-in settings, every
  // template's full file, no editing strips. Saves, partial saves and the autosave write it.
  proto::MixerState with_states() const;
  // The same settings and files in the live state as it is, its runtime fields kept: the
  // session a benchmark keeps aside and opens again (no editing strip is open then).
  proto::MixerState live_with_states() const;

 private:
  proto::MixerState filled(proto::MixerState copy) const;
  void save(std::string path, bool as);
  void opened(std::string file, proto::MixerState next);
  void open_muted(std::string file, proto::MixerState next);
  void rename(const std::string& from, const std::string& to);
  void partial_read(session::reply::PartialRead& r);
  void partial_target(session::reply::PartialTargetRead& r);
  void strip_ready(session::reply::StripFileReady& r);
  void add_from_template(const proto::cmd::AddFromTemplate& c);
  void watch_template(std::uint32_t id);
  // The template's full file: folded from its editing strip, else the pool's with the
  // state's latest look, else (no pool) the state's own copy.
  std::optional<proto::StripFile> template_file(std::uint32_t id) const;
  // Starts a batch of shared-slot copies: sources report their settings, 500 ms later one
  // gang copy per (from, onto) pair.
  void copy_slots(const std::vector<proto::SlotCopy>& copies);
  // Asks the strip's host and those of its send strips for their settings now.
  void capture(proto::StripId strip);
  // Where a strip file built here takes its plug-in settings from: the pool, else nowhere.
  std::function<proto::SlotStates(proto::StripId)> pool_states() const;
  // A text with quick fixes when raises would help, else a plain notice.
  // Hands a load's plug-in settings to the pool; a count too large to keep joins `skipped`.
  void load_plugins(const std::vector<std::pair<proto::StripId, proto::SlotState>>& loads,
                    bool only_changed,
                    std::optional<std::uint32_t> glide_ms, std::vector<std::string>& skipped);
  void offer_or_notice(std::string text, const proto::BatchFit& fit, bool load_again);
  // A take that records through a switch: its strip tracks fall silent.
  void take_across_switch();
  // Forgets the waiting saves a delete or rename of `path` makes impossible, with one notice.
  void drop_saves(const std::string& path, std::string_view verb);
  void session_info(proto::SessionInfo info);
  void notice(std::string text);
  const proto::MixerState& state() const { return h_.state(); }

  SessionHands h_;
  // `content` of the state when the last save was asked; taken by the next saved report.
  std::optional<proto::MixerState> last_save_;
  std::optional<std::chrono::steady_clock::time_point> autosave_noticed_;
  std::uint64_t switch_counter_ = 0;
  std::optional<std::uint64_t> pending_;
  std::optional<std::chrono::steady_clock::time_point> load_mute_since_;
  struct PendingStripSave {
    std::string path;
    proto::StripId strip;
    std::uint64_t generation = 0;
  };
  std::vector<PendingStripSave> strip_saves_;
  // Template editors: the last watch of each template, and those being closed.
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> watches_;
  std::vector<std::uint32_t> expiring_;
  // The take already told that it records across a switch.
  std::optional<std::string> take_told_;
  // The previews asked of the disk and not yet answered, by path in asking order (the disk
  // answers in that order): each answer goes to the connections that asked, or to everyone.
  struct PeekWait {
    std::vector<std::uint64_t> askers;
    bool everyone = false;
  };
  std::map<std::string, std::deque<PeekWait>> peeks_;
  void peek(const std::string& path, std::uint64_t asker);
};

}  // namespace engine
