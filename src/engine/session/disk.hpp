#pragma once
// The session disk thread's side: what it owns and how it carries out each job.

#include <memory>
#include <optional>
#include <string_view>

#include "src/engine/session/channel.hpp"
#include "src/engine/session/files.hpp"

namespace engine::session {

class Disk {
 public:
  Disk(std::shared_ptr<Channel> rx, fs::path config, Sink sink, Hooks hooks);

  // The thread's body: folders, the sweep of dead writers' temporary files, then the jobs
  // until the channel closes or the owner's inbox does.
  void run();

 private:
  void start();
  std::optional<Reply> carry_out(Io& job);
  static Reply breakdown(const Io& job);
  static std::optional<Reply> failed(Result<void> done, std::string_view pattern,
                                     std::string_view name);
  Result<proto::MixerState> read_named(std::string_view name);
  std::optional<Result<proto::MixerState>> read_target(std::string_view name);
  Result<void> set_recall(std::string_view name, const RecallChange& change);

  std::shared_ptr<Channel> rx_;
  fs::path config_, sessions_, strips_;
  StripListCache strip_list_;
  Sink sink_;
  Hooks hooks_;
};

}  // namespace engine::session
