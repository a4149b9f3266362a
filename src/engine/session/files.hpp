#pragma once
// The session file service: the owner's handle `Files` turns each file operation into a job
// (`Io`) for the one session disk thread, which carries the jobs out in posting order and
// answers with `Reply` values that the owner turns into inbox requests of the same names.
// Nothing the owner does waits for the disk, except `flush` at shut-down (at most 2 s).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "src/engine/session/store.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"

namespace engine::session {

// What the owner needs back with a strip file it asked for, to match a late answer.
struct StripLoad {
  proto::StripParts parts;
  bool gang = false;
  proto::StripId strip;  // the strip the file is to be loaded onto
  std::uint64_t generation = 0;
  bool operator==(const StripLoad&) const = default;
};

// What the owner needs back with a partial read or a partial save's target.
struct PartialLoad {
  std::uint64_t generation = 0;
  proto::SceneScope scope;
  bool operator==(const PartialLoad&) const = default;
};

// The change a session file's recall settings get, without opening it.
struct RecallFade {
  std::optional<std::uint32_t> fade;
};
struct RecallScope {
  std::optional<proto::SceneScope> scope;
};
using RecallChange = std::variant<RecallFade, RecallScope>;

using StatePtr = std::unique_ptr<proto::MixerState>;

// The jobs, in their one order.
namespace job {
struct Save {
  StatePtr state;
  fs::path path;
  bool autosave = false;  // the autosave's failures are reported apart, and success is silent
};
struct Write {
  fs::path path;
  std::string text;
};
struct ListSessions {};
struct Open {
  std::string name;
};
struct NewFolder {
  std::string name;
};
struct Rename {
  std::string old_name, new_name;
};
struct Delete {
  std::string name;
};
struct Flush {
  std::promise<void> done;
};
struct SaveStrip {
  std::unique_ptr<proto::StripFile> file;
  std::string name;
};
struct ListStrips {};
struct ReadStrip {
  std::string name;
  StripLoad context;
};
struct DeleteStrip {
  std::string name;
};
struct NewStripFolder {
  std::string name;
};
struct RenameStrip {
  std::string old_name, new_name;
};
struct ReadPartial {
  std::string name;
  PartialLoad context;
};
struct Peek {
  std::string name;
};
struct ReadTarget {
  std::string name;
  PartialLoad context;
};
struct WritePartial {
  StatePtr state;
  fs::path path;
};
struct SetRecall {
  std::string name;
  RecallChange change;
};
}  // namespace job

struct Io
    : std::variant<job::Save, job::Write, job::ListSessions, job::Open, job::NewFolder, job::Rename,
                   job::Delete, job::Flush, job::SaveStrip, job::ListStrips, job::ReadStrip,
                   job::DeleteStrip, job::NewStripFolder, job::RenameStrip, job::ReadPartial,
                   job::Peek, job::ReadTarget, job::WritePartial, job::SetRecall> {
  using variant::variant;
};

// The disk thread's answers, named as the owner's inbox names them.
namespace reply {
struct SessionLoaded {
  std::string file_name;
  Result<proto::MixerState> result;
};
struct PartialRead {
  PartialLoad context;
  std::string file_name;
  Result<proto::MixerState> result;
};
struct SessionPeeked {
  std::string file_name;
  Result<proto::MixerState> result;
};
struct PartialTargetRead {
  PartialLoad context;
  std::string file_name;
  std::optional<Result<proto::MixerState>> target;  // none: no such file
};
struct SessionsListed {
  std::vector<proto::SessionEntry> sessions;
};
struct StripFilesListed {
  std::vector<proto::StripFileEntry> strip_files;
};
struct StripFileReady {
  StripLoad context;
  std::string label;  // the strip file's name
  Result<proto::StripFile> result;
};
struct SessionSaveFailed {
  std::string text;
};
struct AutosaveFailed {
  std::string text;
};
struct SessionSaved {};
struct Warning {
  std::string text;
};
// A session or folder was moved: the owner renames the open session only now, so a refused
// rename never shows a name that is not on disk.
struct SessionRenamed {
  std::string old_name, new_name;
};
}  // namespace reply

struct Reply
    : std::variant<reply::SessionLoaded, reply::PartialRead, reply::SessionPeeked,
                   reply::PartialTargetRead, reply::SessionsListed, reply::StripFilesListed,
                   reply::StripFileReady, reply::SessionSaveFailed, reply::AutosaveFailed,
                   reply::SessionSaved, reply::Warning, reply::SessionRenamed> {
  using variant::variant;
};

// Posts one reply into the owner's inbox; false once the inbox is closed.
using Sink = std::function<bool(Reply)>;

// Test doors: `before_job` runs inside a job's guard before its work; `ended` once the
// thread takes no more jobs.
struct Hooks {
  std::function<void(const Io&)> before_job;
  std::function<void()> ended;
  // The autosave read-back's reads: an error number makes that read fail with it.
  std::function<std::optional<int>(const fs::path&)> read_fault;
  // The read-back's pause before its second try (default: a real sleep).
  std::function<void(std::chrono::milliseconds)> pause;
};

inline constexpr std::chrono::seconds kFlushWait{2};
inline constexpr std::string_view kBugText = "the session disk thread hit a bug";

// The job channel; channel.hpp.
struct Channel;

class Files {
 public:
  Files(Files&&) noexcept;
  Files& operator=(Files&&) noexcept;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  // Closes the job channel and waits for the thread to finish what is queued.
  ~Files();

  // The saved form of the state to the session of that name, then a new session list.
  void save(std::string_view name, const proto::MixerState& state);
  // A state already in its saved form to the autosave; dropped while the autosave is off.
  void autosave(proto::MixerState saved_state);
  void open(std::string_view name);
  void peek(std::string_view name);
  void read_partial(std::string_view name, PartialLoad context);
  void write_partial(std::string_view name, const proto::MixerState& state);
  void set_recall(std::string_view name, RecallChange change);
  void new_folder(std::string_view name);
  void rename(std::string_view old_name, std::string_view new_name);
  void delete_(std::string_view name);
  void save_strip(std::string_view name, proto::StripFile file);
  void read_strip(std::string_view name, StripLoad context);
  void new_strip_folder(std::string_view name);
  void rename_strip(std::string_view old_name, std::string_view new_name);
  void delete_strip(std::string_view name);
  // Waits until every job posted before has been carried out, for at most 2 s.
  void flush();
  void send(Io job);

  // Run once at start-up, before clients are served: the state to start with, or none.
  std::optional<proto::MixerState> load_autosave(bool safe);
  // Moves the autosave into the sessions' `Recovered` folder; on the disk directly.
  void set_aside_autosave(std::string_view reason);

  // The session's file, once its name passed `proto::session_path`.
  Result<fs::path> session_file(std::string_view name) const;

  const fs::path& dir() const { return dir_; }
  fs::path sessions_dir() const { return dir_ / "sessions"; }
  fs::path strips_dir() const { return dir_ / "strips"; }
  const fs::path& autosave_path() const { return autosave_path_; }
  std::optional<std::uint32_t> newer_autosave() const { return newer_autosave_; }
  bool autosave_off() const { return autosave_off_; }

 private:
  friend Files spawn(const fs::path& config_dir, Sink sink, Hooks hooks);
  Files() = default;
  void answer(Reply r) const;

  std::shared_ptr<Channel> tx_;
  std::thread thread_;
  fs::path dir_;
  fs::path autosave_path_;
  std::optional<std::uint32_t> newer_autosave_;
  bool autosave_off_ = false;
  Sink sink_;  // for the refusals of names, which never reach the disk
  std::function<std::optional<int>(const fs::path&)> read_fault_;
  std::function<void(std::chrono::milliseconds)> pause_;
};

// Chooses the autosave file and starts the disk thread on the configuration folder. A thread
// that cannot start throws "failed to spawn thread", which ends the engine.
Files spawn(const fs::path& config_dir, Sink sink, Hooks hooks = {});

// The autosave file this build uses in the configuration folder, and the protocol number of
// a newer build's autosave it leaves alone.
std::pair<fs::path, std::optional<std::uint32_t>> choose_autosave(const fs::path& config_dir);

// Moves `autosave` to `Recovered` in `sessions` under a name from the local time `now`,
// never replacing a file there; logs the outcome with the reason.
void set_aside(const fs::path& autosave, const fs::path& sessions, std::string_view reason,
               std::time_t now);

// Whether a save of the batch at `i` can be left out: a later save in the same batch writes
// the same file and nothing between them needs the earlier one on disk.
bool superseded(const std::vector<Io>& batch, std::size_t i);

}  // namespace engine::session
