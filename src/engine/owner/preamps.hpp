#pragma once
// The owner's side of remote preamps: the registry of consoles whose preamps feed network
// inputs, fed by the console threads' reports and the discovery thread's lists, and the sync
// that turns what the consoles show into the state's preamp records.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/engine/preamp/links.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

struct Req;

class Preamps {
 public:
  using Emit = std::function<void(proto::Delta)>;

  // `stop` is raised when the registry goes, so that the discovery thread ends with the owner.
  Preamps(rt::MpscChannel<std::vector<proto::Ipv4>>::Sender finder, preamp::SpawnConsole spawn,
          const rt::Clock& clock, std::shared_ptr<std::atomic<bool>> stop = nullptr);
  ~Preamps();
  Preamps(const Preamps&) = delete;
  Preamps& operator=(const Preamps&) = delete;

  // A console thread's report, after its notice was shown.
  void post(const std::string& serial, preamp::Post post);
  // What an accepted command asks of the consoles: a search, or a value to write.
  void command(const proto::MixerState& state, const proto::Command& command);
  // The registry's matching pass, published through `emit`; answers the number of gain
  // moves that were compensated.
  std::size_t sync(const proto::MixerState& state, const Emit& emit);

  // Consoles found that no link names, told once each per engine run while a writing link
  // waits for a console not found and stored values wait to be sent.
  void announce(const proto::MixerState& state, const Emit& emit);

  preamp::Links& links() { return links_; }
  // The discovery thread, joined with the console threads when the registry goes.
  void adopt(std::thread discovery) { discovery_ = std::move(discovery); }

 private:
  const rt::Clock& clock_;
  preamp::Links links_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::set<std::string> announced_;
  std::thread discovery_;
};

// A console report as the owner takes it: the notice "{link name or serial}: {text}" first,
// the rest only when the registry runs a thread for that serial.
void preamp_post(const proto::MixerState& state, Preamps* registry, const std::string& serial,
                 preamp::Post post, const Preamps::Emit& emit);

// The consoles discovery found, published when they differ from the state's.
void consoles_found(const proto::MixerState& state, std::vector<proto::ConsoleInfo> consoles,
                    const Preamps::Emit& emit);

// The real registry: console threads "preamp wing <serial>" reporting through `inbox`, and,
// when `discover`, the "preamp discover" thread telling the consoles it finds.
std::unique_ptr<Preamps> start_preamps(InboxSender<Req> inbox, bool discover,
                                       std::uint16_t port = preamp::kConsolePort);

}  // namespace engine
