#pragma once
// The engine handle: the desktop UI's one view of the engine. The connection loop keeps its
// signals current (the mirror of the console state, meters, performance figures, the link
// state, the engine's one-off answers); screens read them, change the console only through
// the sending operations below, and start, stop or restart the engine through the requests.
// Every field is a handle, so copies of an Engine name the same values.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/menu.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/keyed.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/channel.hpp"

namespace ui::connection {

// The state of the link as the user sees it.
namespace link {
struct Connecting {
  // Why the last attempt was turned away, when it asked for a wait ("Too many remotes").
  std::string text;
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::uint32_t pid = 0;
  bool stale = false;  // the engine's executable time differs from this UI's
  bool newer = false;  // the engine's executable is later: this UI is the older build
  bool operator==(const Connected&) const = default;
};
struct Stopped {
  bool operator==(const Stopped&) const = default;
};
struct Incompatible {
  std::string text;
  bool newer = false;
  bool operator==(const Incompatible&) const = default;
};
}  // namespace link
using Link = std::variant<link::Connecting, link::Connected, link::Stopped, link::Incompatible>;

// The top bar's words for a link state; `mirrored` says whether a mirror is present.
std::string link_text(const Link& link, bool mirrored);
// The same, with a connected link that has stalled (`Engine::stalled`) said so.
std::string link_text(const Link& link, bool mirrored, bool stalled);
inline constexpr std::string_view kStalledText = "Link stalled: taps are not sent until it is back";
inline constexpr std::string_view kStalledNotSent = "Not sent: the link to the engine is stalled";

// Answers a stop request once the loop has stopped the engine.
struct Ack {};

// What screens ask of the connection loop.
namespace req {
struct Send {
  proto::Command command;
};
struct Start {};
struct ShutDown {
  std::optional<task::OnceSender<Ack>> ack;
};
struct Restart {};
}  // namespace req
using Req = std::variant<req::Send, req::Start, req::ShutDown, req::Restart>;

struct TakePeaks {
  std::string take;
  std::vector<std::uint8_t> points;
  float seconds = 0;
  bool operator==(const TakePeaks&) const = default;
};

struct PluginMenu {
  proto::StripId strip;
  std::uint8_t slot = 0;
  std::uint32_t token = 0;
  std::pair<float, float> at{};
  std::vector<proto::MenuItem> items;
  bool operator==(const PluginMenu&) const = default;
};

// A session peek's answer: the peeked state, shared read-only, or why it failed.
using Peek = std::variant<std::shared_ptr<const proto::MixerState>, std::string>;
using MatchAnswer = std::tuple<proto::StripId, proto::MatchTarget, proto::MatchOutcome>;
using Reduction = std::tuple<proto::StripId, strip_dsp::params::Stage, std::vector<float>>;

// The engine is stopping and its loss is expected (read by the quit decision).
inline std::atomic<bool> ENGINE_STOPPING{false};

// One way out offered in a budget-fix alert.
namespace way {
struct Raise {
  proto::RaiseList raises;
};
struct OwnGroup {
  proto::BudgetFix fix;
};
struct RunLate {
  std::vector<proto::StripId> strips;
  proto::Late late;
};
}  // namespace way
using Way = std::variant<way::Raise, way::OwnGroup, way::RunLate>;

struct LinkOptions;

// The shortest time between two asks for one session file's peek (Engine::peek).
inline constexpr std::chrono::seconds kPeekPause{2};

// When each peeked path was last asked for, and the session list it was asked under.
struct PeekAsks {
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> sent;
  std::vector<proto::SessionEntry> list;
};

struct Engine {
  rx::Signal<Link> link{link::Connecting{}};
  rx::Signal<std::optional<proto::MixerState>> state{std::nullopt};
  // The same mirror by key: the link writes `state` through it (keyed.hpp).
  std::shared_ptr<Keyed> keyed = make_keyed(state);
  rx::Signal<proto::Meters> meters{proto::Meters{}};
  rx::Signal<std::optional<proto::PerfMeter>> perf{std::nullopt};
  rx::Signal<std::uint32_t> clips{0u};
  rx::Signal<bool> stopping{false};
  rx::Signal<bool> restarting{false};
  // Connected, but nothing heard for longer than the link's pace allows: commands are not
  // sent (one landing seconds late at a show is worse than none), and the first says so.
  rx::Signal<bool> stalled{false};
  rx::Signal<bool> stall_told{false};
  rx::Signal<std::uint32_t> stop_generation{0u};
  notices::Notices notices;
  alert::AlertStore alerts;
  task::Sender<Req> tx;
  rx::Signal<std::optional<PluginMenu>> plugin_menu{std::nullopt};
  rx::Signal<std::vector<std::pair<std::string, Peek>>> session_peeks{{}};
  rx::Signal<std::optional<MatchAnswer>> match_answer{std::nullopt};
  rx::Signal<std::optional<Reduction>> reduction_history{std::nullopt};
  rx::Signal<std::vector<TakePeaks>> take_peaks{{}};
  rx::Signal<std::optional<std::pair<proto::StripId, std::uint8_t>>> insert_settings{std::nullopt};
  rx::Signal<bool> start_locked{false};
  // The root component's scope: the tasks of offers and of the stopping overlay run there.
  rx::Scope* root = nullptr;
  std::shared_ptr<PeekAsks> peek_asks = std::make_shared<PeekAsks>();

  // Starting and stopping.
  void start() const;
  // Shows the stopping overlay and hands `request` (ShutDown or Restart) to the loop 50 ms
  // later; the overlay ends 10 s after that unless a later call took it over.
  void stopping_then(Req request) const;
  // Stops the engine; the receiver gets its message once the loop has stopped it.
  task::OnceReceiver<Ack> stop_and_wait() const;
  void restart() const { stopping_then(req::Restart{}); }

  // Sending. All read `link`, `state` and `tx` without subscribing.
  bool send_with(proto::Command command, bool check) const;
  bool send_after(std::vector<proto::Command> before, proto::Command command) const;
  std::size_t send_run(std::vector<proto::Command> commands) const;
  void offer_batch(proto::BatchFix fix, std::vector<proto::Command> commands,
                   std::vector<proto::Command> fallback) const;
  void offer_fix(const proto::BudgetFix& fix, proto::Command command,
                 const std::string& text) const;
  void offer_quick(proto::QuickFix fix, proto::Command command, const std::string& text) const;
  void take_way(const Way& way, proto::Command command) const;
  std::vector<proto::Command> raise_now(const proto::RaiseList& raises) const;
  // Subscribes: a component that asks while rendering renders again when a peek arrives.
  std::optional<Peek> peeked(const std::string& path) const;
  // Asks the engine to read a session file, at most once per path per kPeekPause unless the
  // session list changed meanwhile: effects that re-ask while nothing is held for their
  // path would otherwise ask in a loop. Whether it was sent.
  bool peek(const std::string& path) const;

  // Queues a request; false once the loop has ended.
  bool queue(Req r) const;
};

// A component's tracked reads of the mirror by key, through the engine handle of its context:
// it renders again when that strip, the routes or the device state is written.
const proto::Strip* use_strip(proto::StripId id);
const std::vector<proto::Connection>& use_routes();
const proto::DeviceState* use_device();

// Makes the handle's values, the request channel and the connection loop, owned by `root`.
Engine make_engine(rx::Scope& root, notices::Notices notices, alert::AlertStore alerts,
                   LinkOptions options);

// The root component's hook: the first call makes the handle and starts the loop; later
// calls return the same handle.
Engine use_engine(notices::Notices notices, alert::AlertStore alerts);
Engine use_engine(notices::Notices notices, alert::AlertStore alerts, LinkOptions options);

}  // namespace ui::connection
