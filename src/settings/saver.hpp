#pragma once
// The settings saver: every change of the store sends a whole copy of the record here; one
// thread writes the newest of each burst, so the UI thread never touches the disk.

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "src/settings/settings.hpp"

namespace settings {

// A one-shot answer to a flush request: set once the batch that held it is done.
class FlushReply {
 public:
  void answer();
  // True when answered within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_ = make();
  static std::shared_ptr<State> make();
};

namespace save {
struct Snapshot {
  Settings settings;
};
struct Flush {
  FlushReply reply;
};
}  // namespace save
using Save = std::variant<save::Snapshot, save::Flush>;

// The sending end of the process-wide save channel.
class Saver {
 public:
  virtual ~Saver() = default;
  // Never blocks; false when no receiver is left.
  virtual bool send(Save message) = 0;
};

// The process-wide sender; the first call (from any thread) starts the saver thread.
Saver& saver();

// What a store's save_soon does: a copy of the record to the saver.
void save_soon(const Settings& s);

// Asks the saver to write what is pending and waits for it, at most `timeout` (the log flush
// before the UI exits waits 0.5 s).
bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

namespace detail {
// A saver over its own channel and thread, writing with `write`; the process-wide one writes
// with Settings::save. `pause` is the rest after each batch. Tests make their own.
class SaverThread final : public Saver {
 public:
  using Write = std::function<void(const Settings&)>;
  SaverThread(Write write, std::chrono::milliseconds pause);
  ~SaverThread() override;  // closes the channel and joins
  bool send(Save message) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace detail

}  // namespace settings
