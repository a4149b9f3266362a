#pragma once
// The engine connection's wire, client side: a transport connects, a connection writes one
// command per line and hands every line it reads to the UI loop as one parsed message or the
// text that says why the line is unusable. The TCP transport reads and writes on threads of
// its own, so a slow UI never blocks the socket and a command never waits for the engine to
// read; the UI thread only ever sees whole items.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "src/proto/wire/command.hpp"
#include "src/proto/wire/engine_port.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/uikit/task/cross_queue.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::connection::wire {

using proto::kEnginePort;
// The engine's lines may be this long, line feed included.
inline constexpr std::size_t kMaxLine = 64u << 20;
// The engine reads command lines up to this long, line feed included, and drops the
// connection over a longer one: the writer refuses such a command instead.
inline constexpr std::size_t kMaxCommandLine = 1u << 20;

// One line the reader could not use; it reads nothing more after it.
struct Unreadable {
  std::string text;
};
using Incoming = std::variant<proto::ToUi, Unreadable>;
using IncomingQueue = task::CrossQueue<Incoming>;

class Conn {
 public:
  virtual ~Conn() = default;
  // Writes one command as a JSON line, or hands it to a writer that does; the error text
  // when it could not. A line over kMaxCommandLine is logged and dropped, the connection kept.
  virtual std::optional<std::string> send(const proto::Command& command) = 0;
  // Why a writer of its own stopped writing, once it has; its stream then ends as well.
  virtual std::optional<std::string> write_failure() const { return std::nullopt; }
  // Items read, in order; closed when the stream ends or a read fails.
  virtual const std::shared_ptr<IncomingQueue>& incoming() const = 0;
  // Aborts the reader, drops what it still had and shuts the write half down.
  virtual void close() = 0;
  // Commands it took but never wrote, once it has ended (held back for a rate, then lost).
  virtual std::size_t unsent() const { return 0; }
  // When it last heard anything, its own liveness frames included, on a link that hears
  // something at least every few seconds (the web relay's); none where silence is no sign.
  virtual std::optional<task::TimePoint> heard_at() const { return std::nullopt; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One attempt; the error text when nothing answered in time.
  virtual task::Task<tl::expected<std::shared_ptr<Conn>, std::string>> connect() = 0;
  // A refusal that asks for a wait of its own before the next attempt (the web relay's
  // "Too many remotes"): the link shows the error's text meanwhile and starts no engine.
  virtual std::optional<task::Duration> hold_after(const std::string& /*error*/) const {
    return std::nullopt;
  }
};

// TCP to 127.0.0.1:`port` with a deadline of 1 s and the no-delay option.
std::shared_ptr<Transport> tcp(std::uint16_t port = kEnginePort);

// What the reader makes of one line, line feed included or not (a line without one was cut
// by the limit or by the end of the stream).
Incoming read_item(std::string_view line, bool complete);

}  // namespace ui::connection::wire
