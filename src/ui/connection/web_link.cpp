/*
 * Carries commands to the engine and its frames back over one socket to a relay, holding back
 * commands that come too fast. An attempt opens the socket, whose events feed a shared link
 * record. The first frame other than a ping settles the attempt, and only then is a connection
 * built on that record, with a token bucket between its send and the socket. Arriving frames go
 * into the record's incoming queue for the reader. Failure, silence and a close from either side
 * all lead to one ending, which runs once, stops the timers and closes the queue.
 */
#include "src/ui/connection/web_link.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "src/serde/serde.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/channel.hpp"

namespace ui::connection::web {

namespace {

// Ids in the order given, each followed by a comma: 3 and 8 give "3,8,". The commas keep 1 and 12
// apart from 11 and 2; the same ids in another order make another key.
std::string id_list(const auto& pairs) {
  std::string k;
  for (const auto& p : pairs) k += fmt::format("{},", p.first.value);
  return k;
}

}  // namespace

// The division is between integers, so only whole blocks add to the cost: 4095 bytes cost 1, 4096
// cost 2, 10000 cost 3. It is never below 1, which leaves 0 to mark the commands that are not
// continuous.
double cost_of(std::string_view frame) {
  return 1.0 + static_cast<double>(frame.size() / 4096);
}

// `continuous` says whether the command is charged tokens; the key says which waiting command it
// may replace. A cue is charged but has no key. The key of SetLevels tells which fields are set,
// so a fader-only command for strip 7 ("SetLevels 7 truefalsefalse") does not replace a waiting
// pan-only one and lose its pan.
std::optional<std::string> continuous_key(const proto::Command& command, bool& continuous) {
  continuous = true;
  return std::visit(
      [&](const auto& c) -> std::optional<std::string> {
        using C = std::decay_t<decltype(c)>;
        namespace cmd = proto::cmd;
        // A newer command of these says all the older one did about its target.
        if constexpr (std::is_same_v<C, cmd::SetStrip>)
          return fmt::format("SetStrip {}", c.strip.id.value);
        else if constexpr (std::is_same_v<C, cmd::SetLevels>)
          return fmt::format("SetLevels {} {}{}{}", c.strip.value, c.fader_db.has_value(),
                             c.mute.has_value(), c.pan.has_value());
        else if constexpr (std::is_same_v<C, cmd::SetTrim>)
          return fmt::format("SetTrim {} {}", c.strip.value, static_cast<int>(c.slot));
        else if constexpr (std::is_same_v<C, cmd::SetStock>)
          return "SetStock " + serde::to_json(proto::Command{cmd::SetStock{c.strip, c.param, 0}});
        else if constexpr (std::is_same_v<C, cmd::SetSendLevel>)
          return fmt::format("SetSendLevel {}", c.conn.value);
        else if constexpr (std::is_same_v<C, cmd::SetSendLevels>)
          return "SetSendLevels " + id_list(c.levels);
        else if constexpr (std::is_same_v<C, cmd::SetFaderLevels>)
          return "SetFaderLevels " + id_list(c.levels);
        else if constexpr (std::is_same_v<C, cmd::SetConnection>)
          return fmt::format("SetConnection {}", c.connection.id.value);
        else if constexpr (std::is_same_v<C, cmd::WatchPerf> ||
                           std::is_same_v<C, cmd::WatchOutputs> ||
                           std::is_same_v<C, cmd::WatchMeters>)
          return fmt::format("#{}", command.index());
        else if constexpr (std::is_same_v<C, cmd::WatchStage> ||
                           std::is_same_v<C, cmd::WatchInputs>)
          return serde::to_json(command);  // only the same watch again
        else if constexpr (std::is_same_v<C, cmd::Cue>)
          return std::nullopt;  // each cue acts: none gives way
        else {
          // send() gives these cost 0: they need no tokens, yet they still wait their turn behind
          // a queue.
          continuous = false;
          return std::nullopt;
        }
      },
      static_cast<const proto::Command::variant&>(command));
}

TwinBucket::TwinBucket(std::function<void(std::string)> out)
    : out_(std::move(out)), last_(task::loop().now()) {}

// The timer's callback holds a bare `this`, so it has to be cancelled before the bucket goes.
TwinBucket::~TwinBucket() {
  clear();
}

// What waits is dropped, not sent; a caller that wants the count must take it first.
void TwinBucket::clear() {
  queue_.clear();
  if (timer_) task::loop().cancel(*timer_);
  timer_.reset();
}

// last_ never moves back, so no stretch of time is credited twice.
void TwinBucket::refill() {
  const task::TimePoint now = task::loop().now();
  if (now > last_)
    tokens_ =
        std::min(kBurst, tokens_ + std::chrono::duration<double>(now - last_).count() * kRate);
  last_ = std::max(last_, now);
}

void TwinBucket::send(const proto::Command& command, std::string frame) {
  bool continuous = false;
  std::optional<std::string> key = continuous_key(command, continuous);
  const double cost = continuous ? cost_of(frame) : 0;
  refill();
  // With anything waiting, even a free command has to queue, or it would overtake what was sent
  // before it.
  if (queue_.empty() && tokens_ >= cost) {
    tokens_ -= cost;
    out_(std::move(frame));
    return;
  }
  // Only among the continuous commands since the last other one: a newer value never moves
  // ahead of a command sent before it.
  if (key)
    for (auto it = queue_.rbegin(); it != queue_.rend() && it->cost > 0; ++it)
      if (it->key == key) {
        // The newer frame takes the older one's place in the queue. The timer already pending
        // still serves: if the cost changed, drain() compares again when it fires and arms anew.
        it->frame = std::move(frame);
        it->cost = cost;
        return;
      }
  queue_.push_back(Waiting{std::move(frame), std::move(key), cost});
  drain();
}

void TwinBucket::drain() {
  refill();
  while (!queue_.empty() && tokens_ >= queue_.front().cost) {
    tokens_ -= queue_.front().cost;
    // The entry leaves the queue before out_ runs, so a clear() from inside that call finds the
    // queue whole.
    std::string frame = std::move(queue_.front().frame);
    queue_.pop_front();
    out_(std::move(frame));
  }
  arm();
}

void TwinBucket::arm() {
  if (queue_.empty() || timer_) return;
  // Only the front entry counts, as order is kept: at cost 2 with 0.5 tokens it is short by 1.5, a
  // wait of 1.5 / kRate seconds. Rounding up keeps the timer from firing just before the tokens
  // are there.
  const double short_by = queue_.front().cost - tokens_;
  const auto wait =
      std::chrono::ceil<task::Duration>(std::chrono::duration<double>(short_by / kRate));
  timer_ = task::loop().post_after(wait, [this] {
    // Reset first: arm() does nothing while timer_ is set, and the rest of the queue would stay
    // put.
    timer_.reset();
    drain();
  });
}

namespace {

using Dialed = tl::expected<std::shared_ptr<wire::Conn>, std::string>;

// One socket's life, shared by the attempt, the connection and the socket's events.
struct WsLink : std::enable_shared_from_this<WsLink> {
  std::shared_ptr<wire::IncomingQueue> in = wire::IncomingQueue::make(task::loop());
  std::unique_ptr<Socket> socket;
  std::optional<task::OnceSender<std::optional<std::string>>> settle;  // until the first frame
  std::optional<task::TimerId> silence;
  // Empty until a connection is built on the link.
  std::optional<TwinBucket> bucket;
  bool ended = false;
  bool failed = false;     // after an unusable frame nothing more is read
  std::size_t unsent = 0;  // held back by the bucket when the socket ended

  // One timer at a time, moved on when it finds the link heard since: frames come far more
  // often than the limit.
  task::TimePoint last_heard;
  void heard() {
    last_heard = task::loop().now();
    if (!silence) watch(kSilentAfter);
  }
  // Were the limit 10 s and the last frame heard at 7 s, the timer set at 0 would fire at 10 s,
  // find 17 s due and wait 7 s more.
  void watch(task::Duration after) {
    silence = task::loop().post_after(after, [weak = weak_from_this()] {
      auto l = weak.lock();
      if (!l) return;
      l->silence.reset();
      const task::TimePoint due = l->last_heard + kSilentAfter;
      if (task::loop().now() < due) return l->watch(due - task::loop().now());
      rx::log(rx::Level::Info, "the web remote's link went silent");
      l->end("the link went silent");
    });
  }
  void text(std::string frame) {
    if (ended) return;
    heard();
    // The relay's liveness frames are not the engine's.
    if (frame == "ping" || failed) return;
    wire::Incoming item = wire::read_item(frame, true);
    // The unusable item is queued too, so the reader learns of it. Later frames still count as
    // heard but are dropped.
    failed = std::holds_alternative<wire::Unreadable>(item);
    in->push(std::move(item));
    if (settle) std::exchange(settle, std::nullopt)->send(std::nullopt);
  }
  void closed(std::uint16_t code, std::string reason) {
    if (ended) return;
    // The bare text is passed on because hold_after() compares the whole error with it.
    if (code == kTryAgainLater && reason == kTooManyRemotes)
      end(std::string(kTooManyRemotes));
    else
      end(fmt::format("the relay closed the link ({}{}{})", code, reason.empty() ? "" : ": ",
                      reason));
  }
  void end(std::string why) {
    if (ended) return;
    // Set before anything is closed, so that a call back into closed() or end() returns at once.
    ended = true;
    if (silence) task::loop().cancel(*silence);
    silence.reset();
    if (bucket) {
      // Read before clear(), which empties the queue.
      unsent = bucket->waiting();
      bucket->clear();
    }
    if (socket) socket->close();
    in->close();
    if (settle) std::exchange(settle, std::nullopt)->send(std::move(why));
  }
};

class Conn final : public wire::Conn {
 public:
  explicit Conn(std::shared_ptr<WsLink> l) : l_(std::move(l)) {
    // The bucket lives inside the link, so a shared pointer here would keep the link alive
    // forever.
    l_->bucket.emplace([weak = std::weak_ptr<WsLink>(l_)](std::string frame) {
      auto link = weak.lock();
      if (link && !link->ended) link->socket->send(frame);
    });
  }
  ~Conn() override { close(); }

  std::optional<std::string> send(const proto::Command& command) override {
    std::string frame;
    frame.reserve(128);
    proto::append_line(frame, command);
    // Each command is a frame of its own and needs no newline; the size check adds it back, since
    // the limit is for the line.
    if (!frame.empty() && frame.back() == '\n') frame.pop_back();
    if (frame.size() + 1 > wire::kMaxCommandLine) {
      rx::log(rx::Level::Error,
              fmt::format("not sent: a command line of {} bytes is over the engine's 1 MiB limit",
                          frame.size() + 1));
      // No error is returned, as the link itself still works; only the log tells of the dropped
      // command.
      return std::nullopt;
    }
    // The socket ended before the loop saw it: the command is not sent, and says so.
    if (l_->ended) return std::string("the link to the relay ended");
    l_->bucket->send(command, std::move(frame));
    // Means accepted: the frame may still be waiting in the bucket.
    return std::nullopt;
  }
  const std::shared_ptr<wire::IncomingQueue>& incoming() const override { return l_->in; }
  void close() override { l_->end("closed"); }
  std::size_t unsent() const override { return l_->unsent; }
  std::optional<task::TimePoint> heard_at() const override { return l_->last_heard; }

 private:
  std::shared_ptr<WsLink> l_;
};

task::Task<std::optional<std::string>> deadline() {
  co_await task::sleep(kConnectDeadline);
  co_return std::string("connection timed out");
}

task::Task<std::optional<std::string>> settled(task::OnceReceiver<std::optional<std::string>> rx) {
  auto got = co_await rx.recv();
  // Nothing received means the sender went away without settling.
  co_return got ? std::move(*got) : std::string("connect abandoned");
}

class Transport final : public wire::Transport {
 public:
  explicit Transport(OpenSocket open) : open_(std::move(open)) {}
  task::Task<Dialed> connect() override { return attempt(open_); }
  std::optional<task::Duration> hold_after(const std::string& error) const override {
    if (error == kTooManyRemotes) return kTooManyWait;
    return std::nullopt;
  }

 private:
  // Settles on the first frame (the engine's hello, which the relay passes on as soon as it
  // has the engine), so that a remote turned away shows as a refused attempt.
  static task::Task<Dialed> attempt(const OpenSocket& open) {
    auto l = std::make_shared<WsLink>();
    auto [tx, rx] = task::oneshot<std::optional<std::string>>();
    // In place before the socket opens, so that even an event raised during open() can settle the
    // attempt.
    l->settle.emplace(std::move(tx));
    std::weak_ptr<WsLink> weak = l;
    l->socket = open(SocketEvents{.opened =
                                      [weak] {
                                        // heard() does not look at `ended` itself, and after the
                                        // end it would start a new silence timer.
                                        if (auto x = weak.lock(); x && !x->ended) x->heard();
                                      },
                                  .text =
                                      [weak](std::string frame) {
                                        if (auto x = weak.lock()) x->text(std::move(frame));
                                      },
                                  .closed =
                                      [weak](std::uint16_t code, std::string reason) {
                                        if (auto x = weak.lock())
                                          x->closed(code, std::move(reason));
                                      }});
    std::vector<task::Task<std::optional<std::string>>> both;
    both.push_back(settled(std::move(rx)));
    both.push_back(deadline());
    auto any = task::when_any(std::move(both));
    auto [which, error] = co_await std::move(any);
    // Index 1 is the deadline, by the order of the pushes above; from index 0, no error means a
    // frame came.
    if (which == 1 || error) {
      // Closes the socket when the deadline won; does nothing if the link had already ended.
      l->end(error.value_or("connection timed out"));
      co_return tl::unexpected(error.value_or("connection timed out"));
    }
    co_return std::shared_ptr<wire::Conn>(std::make_shared<Conn>(l));
  }
  OpenSocket open_;
};

}  // namespace

std::shared_ptr<wire::Transport> transport(OpenSocket open) {
  return std::make_shared<Transport>(std::move(open));
}

}  // namespace ui::connection::web
