#pragma once
// The owner's session work: the session, file and route commands, the disk thread's answers,
// opening another session (seamless after a settle wait, or muted), the end of the load mute
// and the rule that decides when a save leaves the session clean. Runs on the owner's task
// only; reaches the owner through `SessionHands`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/mod/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

inline constexpr std::chrono::seconds kLoadMuteAtMost{5};
inline constexpr std::chrono::seconds kAutosaveNoticeEvery{60};

struct SessionHands {
  std::function<const proto::MixerState&()> state;
  // Applied to the live state and broadcast, the plan and the clock device following.
  std::function<void(proto::Delta)> emit;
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
  void strip_copy_due(req::StripCopyDue due);
  // The resets that follow any wholesale replacement of the state.
  void switched();
  // Ends the load mute once the output is silent, or after 5 s. Once a tick and after every
  // request turn.
  void loaded();

  std::optional<std::uint64_t> pending_switch() const { return pending_; }
  bool load_muted() const { return load_mute_since_.has_value(); }

 private:
  void save(std::string path, bool as);
  void opened(std::string file, proto::MixerState next);
  void open_muted(std::string file, proto::MixerState next);
  void rename(const std::string& from, const std::string& to);
  void partial_read(session::reply::PartialRead& r);
  void partial_target(session::reply::PartialTargetRead& r);
  void strip_ready(session::reply::StripFileReady& r);
  void add_from_template(const proto::cmd::AddFromTemplate& c);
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
};

}  // namespace engine
