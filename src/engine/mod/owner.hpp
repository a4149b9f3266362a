#pragma once
// The owner: the one task that holds the live console state. Each turn it handles one
// request from its inbox, one 500 ms tick or one 33 ms meter tick; every change of the
// state leaves it as a delta that is applied and broadcast to every client.

#include <boost/asio/awaitable.hpp>

#include "src/engine/mod/broadcast.hpp"
#include "src/engine/mod/inbox.hpp"
#include "src/engine/mod/latest.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/server.hpp"

namespace engine {

struct StartFlags {
  bool safe = false;     // start without the last session
  bool respawn = false;  // a restart by the supervisor
};

// Returns once a Shutdown has done its work.
asio::awaitable<void> owner(InboxReceiver<Req>& inbox, InboxSender<Req> sender, Broadcast& deltas,
                            Latest<MetersFrame>& meters, Latest<PerfFrame>& perf, StartFlags flags);

}  // namespace engine
