/*
 * Turns the owner's calls into jobs for the disk thread and manages that thread's life. spawn()
 * creates the channel and the thread, the calls post to it in order, and results come back through
 * the sink rather than as return values. A session name that yields no path is answered straight
 * from the caller's thread. Calls that change a folder queue a fresh listing behind the change.
 * Destroying the handle closes the channel and joins, so queued jobs are finished first while the
 * sink still accepts replies.
 */
#include "src/engine/session/files.hpp"

#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/session/disk.hpp"
#include "src/engine/session/log.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace engine::session {

Files spawn(const fs::path& config_dir, Sink sink, Hooks hooks) {
  Files f;
  f.dir_ = config_dir;
  auto [path, newer] = choose_autosave(config_dir);
  f.autosave_path_ = std::move(path);
  f.newer_autosave_ = newer;
  // The sink and these two hooks are copied before the originals are moved into the Disk below;
  // the handle needs its own.
  f.sink_ = sink;
  f.read_fault_ = hooks.read_fault;
  f.pause_ = hooks.pause;
  f.tx_ = std::make_shared<Channel>();
  auto disk = std::make_shared<Disk>(f.tx_, config_dir, std::move(sink), std::move(hooks));
  // The engine cannot run without its disk thread: a failed start ends it.
  try {
    // The thread holds the Disk and shares the channel but keeps no reference to the handle, so
    // the handle can be moved while it runs.
    f.thread_ = std::thread([disk = std::move(disk)] {
      rt::set_role(rt::Role::Disk);
      disk->run();
    });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  return f;
}

// The source is left with no channel and no joinable thread, so its destructor does nothing.
Files::Files(Files&&) noexcept = default;

Files& Files::operator=(Files&& o) noexcept {
  if (this == &o) return *this;
  // The current thread is finished first: assigning over a joinable std::thread terminates the
  // program.
  if (tx_) tx_->close();
  if (thread_.joinable()) thread_.join();
  tx_ = std::move(o.tx_);
  thread_ = std::move(o.thread_);
  dir_ = std::move(o.dir_);
  autosave_path_ = std::move(o.autosave_path_);
  newer_autosave_ = o.newer_autosave_;
  autosave_off_ = o.autosave_off_;
  sink_ = std::move(o.sink_);
  read_fault_ = std::move(o.read_fault_);
  pause_ = std::move(o.pause_);
  return *this;
}

Files::~Files() {
  // Closing has to come before joining, since the thread leaves its wait for jobs only once the
  // channel is closed.
  if (tx_) tx_->close();
  if (thread_.joinable()) thread_.join();
}

void Files::send(Io job) {
  if (!tx_ || !tx_->post(std::move(job))) log().warn("session files: the disk thread is gone");
}

// Goes straight to the sink, so it can overtake replies to jobs still in the queue.
void Files::answer(Reply r) const {
  if (sink_) sink_(std::move(r));
}

Result<fs::path> Files::session_file(std::string_view name) const {
  return place(sessions_dir(), name, kSessionExt);
}

void Files::save(std::string_view name, const proto::MixerState& state) {
  auto path = session_file(name);
  if (!path) {
    answer(reply::SessionSaveFailed{fmt::format("{} not saved: {}", name, path.error())});
    return;
  }
  send(job::Save{std::make_unique<proto::MixerState>(proto::saved(state)), std::move(*path)});
  // Queued behind the save so that the listing shows the new file.
  send(job::ListSessions{});
}

void Files::autosave(proto::MixerState saved_state) {
  // Dropped without a reply or a log line. Otherwise the state is sent as given, without the
  // proto::saved() step that save() applies.
  if (autosave_off_) return;
  send(
      job::Save{std::make_unique<proto::MixerState>(std::move(saved_state)), autosave_path_, true});
}

void Files::open(std::string_view name) {
  send(job::Open{std::string(name)});
}
void Files::peek(std::string_view name) {
  send(job::Peek{std::string(name)});
}

void Files::read_partial(std::string_view name, PartialLoad context) {
  send(job::ReadPartial{std::string(name), std::move(context)});
}

void Files::write_partial(std::string_view name, const proto::MixerState& state) {
  auto path = session_file(name);
  if (!path) {
    answer(reply::Warning{fmt::format("{} not saved: {}", name, path.error())});
    return;
  }
  send(job::WritePartial{std::make_unique<proto::MixerState>(proto::saved(state)),
                         std::move(*path)});
  send(job::ListSessions{});
  // Comes after the write, so it reads back the file just saved.
  send(job::Peek{std::string(name)});
}

void Files::set_recall(std::string_view name, RecallChange change) {
  send(job::SetRecall{std::string(name), std::move(change)});
}

void Files::new_folder(std::string_view name) {
  send(job::NewFolder{std::string(name)});
  send(job::ListSessions{});
}

void Files::rename(std::string_view old_name, std::string_view new_name) {
  send(job::Rename{std::string(old_name), std::string(new_name)});
  send(job::ListSessions{});
}

void Files::delete_(std::string_view name) {
  send(job::Delete{std::string(name)});
  send(job::ListSessions{});
}

// Unlike in save(), the name is checked on the disk thread, so a bad one comes back as a Warning
// in job order.
void Files::save_strip(std::string_view name, proto::StripFile file) {
  send(job::SaveStrip{std::make_unique<proto::StripFile>(std::move(file)), std::string(name)});
  send(job::ListStrips{});
}

void Files::read_strip(std::string_view name, StripLoad context) {
  send(job::ReadStrip{std::string(name), std::move(context)});
}

void Files::new_strip_folder(std::string_view name) {
  send(job::NewStripFolder{std::string(name)});
  send(job::ListStrips{});
}

void Files::rename_strip(std::string_view old_name, std::string_view new_name) {
  send(job::RenameStrip{std::string(old_name), std::string(new_name)});
  send(job::ListStrips{});
}

void Files::delete_strip(std::string_view name) {
  send(job::DeleteStrip{std::string(name)});
  send(job::ListStrips{});
}

void Files::flush() {
  std::promise<void> done;
  auto reply = done.get_future();
  // Set before the job is posted, so time spent posting counts towards the wait.
  const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  send(job::Flush{std::move(done)});
  bool flushed = false;
  if (reply.wait_until(deadline) == std::future_status::ready) {
    try {
      // Ready can also mean a broken promise, so get() decides whether the flush really happened.
      // After a timeout the job stays queued and is answered later with nobody waiting.
      reply.get();
      flushed = true;
    } catch (const std::future_error&) {
      // The job was dropped with the thread: its reply channel closed unanswered.
    }
  }
  if (!flushed) log().warn("session files: not flushed within {}", kFlushWait);
}

}  // namespace engine::session
