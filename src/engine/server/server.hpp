#pragma once
// The engine's line server: the accept loop and one task per client connection. Each
// connection greets with Hello, sends the Snapshot, then deltas, meters and performance
// figures, and passes the client's commands to the owner, at most kCommandsInFlight of them
// unfinished at a time.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "src/engine/chan/broadcast.hpp"
#include "src/engine/owner/frame.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/owner/req.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine {

// What every connection shares with the rest of the engine.
struct Hub {
  InboxSender<Req> inbox;
  std::shared_ptr<Latest<MetersFrame>> meters;
  std::shared_ptr<Latest<PerfFrame>> perf;
  // Connections still running, so that shut-down can let them pass on the last deltas.
  std::shared_ptr<std::size_t> live = std::make_shared<std::size_t>(0);
};

// Accepts for ever; each connection runs on its own until it ends.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, Hub hub);

// One connection from the accepted socket to its close, with its start and end logged.
asio::awaitable<void> connection(asio::ip::tcp::socket socket, Hub hub);

// The greeting every connection of this process sends first.
Line hello_line();

}  // namespace engine
