/*
 * Starts the threads that run one endpoint: pace and rejoin first, then sap and ctrl when their
 * inputs are present. They share the counters and rejoin state through shared pointers and are
 * asked to end through the flags' stop request. If a later start fails, the threads already
 * running are asked to stop and detached, and the caller gets the error text instead of handles.
 */
#include "src/engine/net/spawn.hpp"

#include <cstdlib>
#include <system_error>

namespace engine::net {

// `std::thread` reports a failed start by throwing; turning that into a value lets `spawn` treat
// each starter alike. The name is set from inside the new thread, before the body runs.
tl::expected<std::thread, std::string> start_named(const std::string& name,
                                                   std::function<void()> body) {
  try {
    return std::thread([name, b = std::move(body)] {
      rt::name_thread(name);
      b();
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

CtrlSetup ctrl_setup(const proto::AoipConfig& cfg, const char* presence_env) {
  CtrlSetup s;
  s.presence_mode = presence_mode(presence_env);
  s.fpp = native_fpp(cfg);
  s.depth = 2;
  return s;
}

tl::expected<Spawned, std::string> spawn(const proto::AoipConfig& cfg, std::optional<Socks> socks,
                                         std::unique_ptr<Pacer> pacer, EndpointFlags flags,
                                         const ThreadStarter& start_thread,
                                         std::optional<SapInputs> sap,
                                         std::optional<CtrlInputs> ctrl) {
  // The conditional yields a temporary, a copy of `start_thread` when one was given, and binding
  // it to this reference keeps it alive until the function returns.
  const ThreadStarter& start = start_thread ? start_thread : ThreadStarter(start_named);
  auto counts = std::make_shared<PaceCounts>();
  auto rejoin = std::make_shared<Rejoin>();
  Spawned out;
  out.counts = counts;

  // The pace thread owns the pacer and the sockets; the rest is shared.
  std::shared_ptr<NativeQ> native = pacer ? pacer->native() : nullptr;
  // `std::function` needs a copyable closure, and the pacer's `unique_ptr` is not, so both move
  // into shared state. `native` has to be taken before this move, which leaves `pacer` null.
  auto pace_state = std::make_shared<std::pair<std::unique_ptr<Pacer>, std::optional<Socks>>>(
      std::move(pacer), std::move(socks));
  auto pace_thread = start("aoip pace", [pace_state, counts, rejoin, flags] {
    const PaceStop stop{flags.stop_request, flags.faded, flags.stopped, flags.failed};
    pace(*pace_state->first, pace_state->second, rejoin.get(), *counts, stop,
         rt::MonotonicClock::instance(), flags.sink.get(),
         flags.group.group ? &flags.group : nullptr);
  });
  // Nothing is running yet, so there is no thread to stop or detach.
  if (!pace_thread) return tl::unexpected(pace_thread.error());
  out.threads.push_back(std::move(*pace_thread));

  auto rejoin_thread = start("aoip rejoin", [cfg, rejoin, flags] {
    const auto& clock = rt::MonotonicClock::instance();
    // The loop asks for a duration while the clock sleeps until an instant, hence the added
    // current time.
    rejoin_loop(cfg, *rejoin, *flags.stop_request,
                [&clock](std::uint64_t ns) { clock.sleep_until(clock.now_ns() + ns); });
  });
  if (!rejoin_thread) {
    // The pace thread ends by itself once asked; nobody joins it.
    flags.stop_request->store(1);
    // Destroying a joinable `std::thread` terminates the process, so the handles must be detached
    // before `out` goes away.
    for (auto& t : out.threads) t.detach();
    return tl::unexpected(rejoin_thread.error());
  }
  out.threads.push_back(std::move(*rejoin_thread));

  // Without names or any transmit stream this thread is skipped, and that is not an error.
  if (sap && sap->names && !cfg.transmits.empty()) {
    auto sap_thread = start("aoip sap", [cfg, counts, flags, in = std::move(*sap)] {
      run_sap(cfg, *flags.stop_request, counts->ptp_master, in.names,
              in.log ? in.log : SapLog([](bool, const std::string&) {}));
    });
    if (!sap_thread) {
      flags.stop_request->store(1);
      for (auto& t : out.threads) t.detach();
      return tl::unexpected(sap_thread.error());
    }
    out.threads.push_back(std::move(*sap_thread));
  }

  if (ctrl && ctrl->counts && ctrl->name && native) {
    const CtrlSetup setup = ctrl_setup(cfg, std::getenv("CORVALUNE_PRESENCE"));
    auto ctrl_thread = start("aoip ctrl", [cfg, setup, flags, native, in = std::move(*ctrl)] {
      static const std::atomic<std::uint8_t> never{0};
      run_ctrl(cfg, setup, *flags.stop_request, flags.stopped ? *flags.stopped : never,
               flags.failed ? *flags.failed : never, *in.counts, *in.name, in.owner,
               in.log ? in.log : CtrlLog([](bool, const std::string&) {}), native);
    });
    if (!ctrl_thread) {
      flags.stop_request->store(1);
      for (auto& t : out.threads) t.detach();
      return tl::unexpected(ctrl_thread.error());
    }
    out.threads.push_back(std::move(*ctrl_thread));
  }
  return out;
}

}  // namespace engine::net
