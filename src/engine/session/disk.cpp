// The session disk thread: one job after another, in posting order, each inside a guard.

#include "src/engine/session/disk.hpp"

#include <pthread.h>

#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "api/src/client/write_atomic.hpp"
#include "src/engine/io/os_error.hpp"
#include "src/engine/session/log.hpp"
#include "src/engine/session/sweep.hpp"
#include "src/serde/overloaded.hpp"

namespace engine::session {

namespace {

constexpr std::string_view kNotSerialised = "not serialised (a bug, logged)";
constexpr std::string_view kOutside = "not inside its folder";

// The string comparison is a shortcut; the second test goes component by component, so "a//b" and
// "a/b" count as one file. Both are lexical: links and ".." are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || a == b;
}

// Jobs that a superseded save may be skipped across: none of them reads the session file
// that the save writes, nor needs it on disk.
bool passable(const Io& job) {
  // A kind left out of this list is a barrier, so a new job kind keeps the saves before it unless
  // it is added here. Open, Rename, Delete and SetRecall work on session files, and a Flush
  // vouches for the jobs posted before it.
  return std::holds_alternative<job::Write>(job) ||
         std::holds_alternative<job::ListSessions>(job) ||
         std::holds_alternative<job::NewFolder>(job) ||
         std::holds_alternative<job::SaveStrip>(job) ||
         std::holds_alternative<job::ListStrips>(job) ||
         std::holds_alternative<job::ReadStrip>(job) ||
         std::holds_alternative<job::DeleteStrip>(job) ||
         std::holds_alternative<job::NewStripFolder>(job) ||
         std::holds_alternative<job::RenameStrip>(job);
}

std::string write_error(const std::error_code& ec) {
  return io::os_error_text(ec.value());
}

// Text, parent folders, atomic write; the error text of the first step that failed.
template <class T>
Result<void> write_record(const fs::path& path, const T& value, bool make_parents) {
  auto text = to_text(value);
  if (!text) return tl::unexpected(std::string(kNotSerialised));
  if (make_parents) {
    // A folder that can't be made is not reported here: the write below then fails and supplies
    // the error text.
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
  }
  if (auto w = api::client::write_atomic(path, *text); !w)
    return tl::unexpected(write_error(w.error()));
  return {};
}

}  // namespace

// Looks ahead from the save at i for a later save to the same path, stopping at a job that may
// need the file. With autosave v1, autosave v2, Gig, ListSessions, autosave v3 in one batch, v1
// meets v2 at once, and v2 passes Gig and the listing to reach v3, so both are skipped. Gig finds
// no later save of its own and is written.
bool superseded(const std::vector<Io>& batch, std::size_t i) {
  const auto* save = std::get_if<job::Save>(&batch[i]);
  if (!save) return false;
  for (std::size_t j = i + 1; j < batch.size(); ++j) {
    if (const auto* later = std::get_if<job::Save>(&batch[j])) {
      if (same_path(later->path, save->path)) return true;
      continue;
    }
    // An Open between two autosaves ends the search here, so the first autosave is written too.
    if (!passable(batch[j])) return false;
  }
  // Only this batch is searched; a save still waiting in the channel supersedes nothing yet.
  return false;
}

// sessions_ and strips_ are built from the member config_, not from the moved-from parameter, so
// config_ has to stay declared ahead of them in the class.
Disk::Disk(std::shared_ptr<Channel> rx, fs::path config, Sink sink, Hooks hooks)
    : rx_(std::move(rx)),
      config_(std::move(config)),
      sessions_(config_ / "sessions"),
      strips_(config_ / "strips"),
      sink_(std::move(sink)),
      hooks_(std::move(hooks)) {}

void Disk::start() {
  // With an error code in place of an exception, a folder that can't be made is logged and the
  // remaining start-up steps still run.
  std::error_code ec;
  fs::create_directories(sessions_, ec);
  if (ec) log().warn("no Sessions folder ({}): {}", sessions_.string(), write_error(ec));
  ec.clear();
  fs::create_directories(strips_, ec);
  if (ec) log().warn("no strips folder ({}): {}", strips_.string(), write_error(ec));
  // Atomic writes of a process killed mid-write leave their temporary files behind.
  sweep_temps(config_, 0);
  sweep_temps(sessions_, kMaxDepth);
  sweep_temps(strips_, kMaxDepth);
}

void Disk::run() {
  ::pthread_setname_np(::pthread_self(), "session disk");
  try {
    start();
  } catch (const std::exception& e) {
    log().error("session disk thread: start-up failed: {}", e.what());
  }
  for (;;) {
    std::vector<Io> batch = rx_->take();
    // An empty batch means the channel is closed and drained, so jobs queued before the close are
    // still carried out.
    if (batch.empty()) break;
    bool open = true;
    for (std::size_t i = 0; i < batch.size() && open; ++i) {
      // A skipped save gets no reply and does not reach the before_job hook.
      if (superseded(batch, i)) continue;
      std::optional<Reply> reply;
      try {
        // The hook is inside the guard, so what it throws is handled as a breakdown of the job.
        if (hooks_.before_job) hooks_.before_job(batch[i]);
        reply = carry_out(batch[i]);
      } catch (...) {
        // The exception is thrown again just to pull out its message; the default text stands when
        // it is not a std::exception.
        const auto e = std::current_exception();
        std::string what = "an exception of unknown type";
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          what = x.what();
        } catch (...) {
        }
        log().error("session disk job {} failed: {}", batch[i].index(), what);
        // The job may be half used up by now; breakdown() looks only at its kind and its autosave
        // flag.
        reply = breakdown(batch[i]);
      }
      if (!reply) continue;
      try {
        // False means the owner's inbox is closed, and the rest of the batch is dropped. If the
        // sink throws instead, open stays true: that one reply is lost and the next job runs.
        open = sink_(std::move(*reply));
      } catch (...) {
        log().error("session disk thread: a reply could not be posted");
      }
    }
    if (!open) break;
  }
  // The channel is stopped before the hook is called, so a job posted once ended() has run is
  // refused at once. A Flush dropped with the queue breaks its promise, which wakes the caller
  // waiting on it.
  rx_->stop();
  if (hooks_.ended) hooks_.ended();
}

// A job that broke down is reported as a failure of its own kind: a session save that did
// not happen leaves the session dirty, a lost autosave makes the owner write it again, and
// anything else is only shown, so the open session's state is not marked by it.
Reply Disk::breakdown(const Io& job) {
  std::string text(kBugText);
  if (const auto* save = std::get_if<job::Save>(&job)) {
    if (save->autosave) return reply::AutosaveFailed{std::move(text)};
    return reply::SessionSaveFailed{std::move(text)};
  }
  return reply::Warning{std::move(text)};
}

Result<proto::MixerState> Disk::read_named(std::string_view name) {
  return read(sessions_, name);
}

std::optional<Reply> Disk::carry_out(Io& job) {
  return std::visit(
      serde::Overloaded{
          [&](job::Save& j) -> std::optional<Reply> {
            // An autosave may lie anywhere in the config folder, a named save only under sessions,
            // so the path is checked against the matching tree before anything is written.
            const fs::path& tree = j.autosave ? config_ : sessions_;
            Result<void> done = inside(tree, j.path) ? write_record(j.path, *j.state, true)
                                                     : tl::unexpected(std::string(kOutside));
            if (done) {
              if (j.autosave) return std::nullopt;
              return reply::SessionSaved{};
            }
            if (j.autosave)
              return reply::AutosaveFailed{fmt::format("autosave not written: {}", done.error())};
            return reply::SessionSaveFailed{
                fmt::format("{} not saved: {}", j.path.string(), done.error())};
          },
          [&](job::Write& j) -> std::optional<Reply> {
            std::string error;
            // Parent folders are not made here, unlike for a session save: a missing one comes
            // back as the write's error.
            if (!inside(config_, j.path)) {
              error = kOutside;
            } else if (auto w = api::client::write_atomic(j.path, j.text); !w) {
              error = write_error(w.error());
            } else {
              return std::nullopt;
            }
            // Preferences and benchmark files are not the session: a warning, so the open
            // session is not marked unsaved by it.
            return reply::Warning{fmt::format("{} not saved: {}", j.path.string(), error)};
          },
          [&](job::ListSessions&) -> std::optional<Reply> {
            return reply::SessionsListed{list_tree(sessions_, kSessionExt)};
          },
          [&](job::Open& j) -> std::optional<Reply> {
            return reply::SessionLoaded{j.name, read_named(j.name)};
          },
          [&](job::NewFolder& j) -> std::optional<Reply> {
            return failed(new_folder(sessions_, j.name), "folder {} not made: {}", j.name);
          },
          [&](job::Rename& j) -> std::optional<Reply> {
            auto done = rename(sessions_, j.old_name, j.new_name, kSessionExt);
            // Sent only after the move succeeded, with the new name in the form session_path()
            // gives it.
            if (done) return reply::SessionRenamed{j.old_name, *proto::session_path(j.new_name)};
            return failed(std::move(done), "{} not renamed: {}", j.old_name);
          },
          [&](job::Delete& j) -> std::optional<Reply> {
            return failed(delete_(sessions_, j.name, kSessionExt), "{} not deleted: {}", j.name);
          },
          [&](job::Flush& j) -> std::optional<Reply> {
            // set_value() throws when the promise was already answered; uncaught, that would be
            // reported as a breakdown.
            try {
              j.done.set_value();
            } catch (const std::future_error&) {
            }
            return std::nullopt;
          },
          [&](job::SaveStrip& j) -> std::optional<Reply> {
            auto path = place(strips_, j.name, kStripExt);
            Result<void> done = path ? write_record(*path, *j.file, true)
                                     : Result<void>(tl::unexpected(std::move(path.error())));
            return failed(std::move(done), "strip file {} not saved: {}", j.name);
          },
          [&](job::ListStrips&) -> std::optional<Reply> {
            return reply::StripFilesListed{list_strips(strips_, &strip_list_)};
          },
          [&](job::ReadStrip& j) -> std::optional<Reply> {
            return reply::StripFileReady{j.context, j.name, read_strip(strips_, j.name)};
          },
          [&](job::DeleteStrip& j) -> std::optional<Reply> {
            return failed(delete_(strips_, j.name, kStripExt), "{} not deleted: {}", j.name);
          },
          [&](job::NewStripFolder& j) -> std::optional<Reply> {
            return failed(new_folder(strips_, j.name), "folder {} not made: {}", j.name);
          },
          [&](job::RenameStrip& j) -> std::optional<Reply> {
            return failed(rename(strips_, j.old_name, j.new_name, kStripExt), "{} not renamed: {}",
                          j.old_name);
          },
          [&](job::ReadPartial& j) -> std::optional<Reply> {
            return reply::PartialRead{j.context, j.name, read_named(j.name)};
          },
          [&](job::Peek& j) -> std::optional<Reply> {
            return reply::SessionPeeked{j.name, read_named(j.name)};
          },
          [&](job::ReadTarget& j) -> std::optional<Reply> {
            return reply::PartialTargetRead{j.context, j.name, read_target(j.name)};
          },
          [&](job::WritePartial& j) -> std::optional<Reply> {
            Result<void> done = inside(sessions_, j.path) ? write_record(j.path, *j.state, true)
                                                          : tl::unexpected(std::string(kOutside));
            return failed(std::move(done), "{} not saved: {}", j.path.string());
          },
          [&](job::SetRecall& j) -> std::optional<Reply> {
            const bool fade = std::holds_alternative<RecallFade>(j.change);
            Result<void> done = set_recall(j.name, j.change);
            if (done) return std::nullopt;
            return reply::Warning{fmt::format("{}'s {} not saved: {}", j.name,
                                              fade ? "recall fade" : "recall scope", done.error())};
          },
      },
      static_cast<Io::variant&>(job));
}

// The pattern takes the name first and the error second: "{} not deleted: {}" with Show gives
// "Show not deleted: " and the reason. It is a run-time string, so its placeholders are not
// checked when compiling.
std::optional<Reply> Disk::failed(Result<void> done, std::string_view pattern,
                                  std::string_view name) {
  if (done) return std::nullopt;
  return reply::Warning{fmt::format(fmt::runtime(pattern), name, done.error())};
}

std::optional<Result<proto::MixerState>> Disk::read_target(std::string_view name) {
  auto file = place(sessions_, name, kSessionExt);
  if (!file) return Result<proto::MixerState>(tl::unexpected(std::move(file.error())));
  auto text = read_text_errno(*file);
  if (!text) {
    // A missing file is an answer in its own right, not a failure. Other errno values become error
    // text, with 0 standing for a file that was read but is not UTF-8.
    if (text.error() == ENOENT) return std::nullopt;
    return Result<proto::MixerState>(tl::unexpected(text.error() == 0
                                                        ? std::string("the file is not UTF-8 text")
                                                        : io::os_error_text(text.error())));
  }
  auto state = parse_session(*text, name);
  if (state) {
    // The session is named after the file asked for, whatever name the text holds, and starts out
    // neither dirty nor loading.
    state->session.name = *proto::session_path(name);
    state->session.dirty = false;
    state->session.loading = false;
  }
  return state;
}

// Reads the whole session, changes one field and writes it all back. No other job runs on this
// thread between the read and the write, so a save carried out earlier is what gets changed.
Result<void> Disk::set_recall(std::string_view name, const RecallChange& change) {
  auto file = place(sessions_, name, kSessionExt);
  if (!file) return tl::unexpected(std::move(file.error()));
  auto state = read_named(name);
  if (!state) return tl::unexpected(std::move(state.error()));
  std::visit(serde::Overloaded{[&](const RecallFade& f) { state->recall_fade = f.fade; },
                               [&](const RecallScope& s) { state->scene = s.scope; }},
             change);
  // The file has just been read, so its folder exists and need not be made.
  return write_record(*file, *state, false);
}

}  // namespace engine::session
