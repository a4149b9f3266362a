/*
 * Runs a benchmark or soak one tick at a time. `bench_tick` carries the `Runner` through
 * Preparing, Loading, Settling, then Measuring or Confirming in a ladder or Soaking in a soak, and
 * at last Restoring; a phase that isn't ready returns and is tried again next tick. The `Rig` does
 * the work on the engine, and the user's console waits in `r.kept` until it is put back. Whatever
 * ends the run goes into `r.outcome`, as a reason in text or a result, and `restore_tick` turns it
 * into the notice and the stored record.
 */
#include "src/engine/benchmark/driver.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/api.hpp"

namespace engine::benchmark {

namespace {

constexpr Ns kS = 1'000'000'000;
constexpr float kQuiet = 0.0003162f;  // −70 dBFS

using proto::BenchPhase;

bool open(const proto::MixerState& s) {
  return std::holds_alternative<proto::device_state::Open>(s.device_state);
}

// Gives 0 when `at` lies after `now`, so a time limit can't trip on a difference that wrapped
// round.
Ns since(Ns now, Ns at) {
  return now > at ? now - at : 0;
}

// A soak on the user's own session: no test session is opened, so the steps for loading and
// reopening are skipped for it.
bool session_soak(const Runner& r) {
  return r.spec.mode == proto::BenchMode::Soak && r.spec.soak_session;
}

// Gives the text when the run failed or was cancelled; a finished result counts as no failure.
std::optional<std::string> failure(const Runner& r) {
  if (r.outcome)
    if (const auto* t = std::get_if<std::string>(&*r.outcome)) return *t;
  return std::nullopt;
}

SoakView view_of(Rig& rig, std::uint64_t unix_now, Ns now) {
  const auto& s = rig.state();
  SoakView v;
  v.unix_now = unix_now;
  v.now = now;
  v.thermal = s.thermal;
  v.device_open = open(s);
  // The device's display name: the acting master, else the clock device, by its record.
  std::optional<std::string> id = s.acting_master;
  if (!id && s.device) id = s.device->name;
  if (id) {
    // An id that matches no device is shown as it stands. That also covers the clock device's
    // name, put into `id` just above.
    std::string name = *id;
    if (s.device && s.device->id == *id)
      name = s.device->name;
    else
      for (const auto& f : s.secondaries)
        if (f.device.id == *id) {
          name = f.device.name;
          break;
        }
    v.device_name = name;
  }
  // Captures the rig by reference, so the view must not outlive it.
  v.memory = [&rig] { return rig.memory_now(); };
  return v;
}

void publish(Runner& r, Rig& rig) {
  proto::BenchRun run = r.wire();
  const proto::Benchmark& b = rig.state().benchmark;
  // Called on nearly every tick, so an unchanged run is not emitted again. The record in the state
  // is left alone; a copy with the new run replaces it.
  if (b.run && *b.run == run) return;
  auto next = std::make_shared<proto::Benchmark>(b);
  next->run = std::move(run);
  rig.emit(proto::delta::Benchmark{std::move(next)});
}

void stop_checks(Runner& r, Rig& rig, Ns now) {
  const auto& s = rig.state();
  if (s.thermal == proto::Thermal::Serious || s.thermal == proto::Thermal::Critical) {
    r.fail("the computer got too hot to measure");
    return;
  }
  const proto::Counters c = r.meter.tally().wire_upto(16);
  // The sum is taken in 64 bits so that two large counts can't wrap round to 0.
  if (std::uint64_t{c.strips.crashed.n} + c.strips.hung.n != 0) {
    // Stays this general when none of the rows in `worst` shows a crash or hang.
    std::string who = "a plugin";
    for (const auto& row : c.strips.worst)
      if (std::uint64_t{row.crashed.n} + row.hung.n != 0) {
        who = fmt::format("a plugin on {}", row.name);
        break;
      }
    r.fail(fmt::format("{}: the run stopped", fmt::format("{} crashed or hung", who)));
    return;
  }
  // The 15 s count from the start of the phase, not from the loss of the device. A device missing
  // early in a phase has time to return; one lost later than that ends the run at once.
  if (!open(s) && since(now, r.phase_since) > 15 * kS) r.fail("the audio device went away");
}

// Phase and start time change together, because the time limits are measured from `phase_since`.
void enter(Runner& r, BenchPhase p, Ns now) {
  r.phase = p;
  r.phase_since = now;
}

// Opens the test session for the current rung (or the soak's size).
void open_session(Runner& r, Rig& rig, Ns now) {
  const bool soak = r.spec.mode == proto::BenchMode::Soak;
  if ((!soak && finished(r.ladder.rung)) || !r.kept) return;
  const std::uint16_t k = soak ? r.soak_k : rung_k(r.ladder.rung);
  // Looks at the device state in the kept copy, not the current one, as the test session is built
  // from that copy. A failure here leaves the phase as it is; the next tick sees the outcome and
  // starts the restore.
  if (!open(*r.kept)) {
    r.fail("its state can't be built: no audio device is open");
    return;
  }
  if (auto error = rig.open_test_session(k, *r.kept)) {
    r.fail(fmt::format("its state can't be built: {}", *error));
    return;
  }
  spdlog::info("benchmark step k={} step={}", k, r.step);
  // Stays at 255 once there, so a long run doesn't start counting again from 0.
  if (r.step != 255) ++r.step;
  enter(r, BenchPhase::Loading, now);
}

void finish_ladder(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  r.outcome = r.ladder.result(rig.rig_result(r, unix_now));
  enter(r, BenchPhase::Restoring, now);
}

void measure(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  const auto& s = rig.state();
  const bool device_open = open(s);
  proto::BenchStats stats = r.meter.stats(device_open);
  stats.thermal = s.thermal;
  const bool confirm = std::holds_alternative<rung::Confirm>(r.ladder.rung);
  const Judged j = judge(stats, device_open, r.meter.reports(), confirm, r.spec.mode,
                         since(now, r.meter.last_report()) > 25 * kS);
  // No verdict yet normally means more reports are needed and the next tick tries again. If the
  // last report is more than 25 s old, the run fails instead of waiting for ever.
  if (!j.verdict) {
    if (j.stalled) r.fail("the audio device stopped reporting");
    return;
  }
  // The overruns split into the engine's and the machine's, as the probe saw them.
  spdlog::info("benchmark step measured k={} verdict={} stats={} over_period={} machine={}",
               rung_k(r.ladder.rung), verdict_name(*j.verdict), serde::to_debug(stats),
               stats.over_period, std::min(r.meter.machine_overruns(), stats.over_period));
  rig.clear_stalls();
  r.ladder.after(*j.verdict, stats);
  if (finished(r.ladder.rung))
    finish_ladder(r, rig, unix_now, now);
  else
    open_session(r, rig, now);
}

void start_soak(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  std::optional<std::string> session;
  if (r.spec.soak_session)
    session = r.kept && r.kept->session.name ? *r.kept->session.name : std::string("Untitled");
  spdlog::info("soak measuring k={} session={} secs={}", r.soak_k, session.value_or(""),
               r.spec.soak_secs);
  r.soak.emplace(r.soak_k, session, r.spec.soak_secs, unix_now, rig.state().thermal);
  // Saved once at the start, so there is a record on file before the first snapshot. `soak_result`
  // needs `r.soak`, which is why this follows the `emplace`.
  if (auto res = soak_result(r, rig, unix_now)) rig.save(kSoakStem, *res);
  enter(r, BenchPhase::Soaking, now);
}

void phase_step(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  const auto& s = rig.state();
  switch (r.phase) {
    case BenchPhase::Preparing:
      if (!r.kept) {
        // Half a second passes before the console is copied. The copy and its autosave come before
        // the mute and before anything else is changed, as this copy is what the restore goes back
        // to.
        if (since(now, r.phase_since) < kS / 2) return;
        proto::MixerState kept = rig.with_states();
        rig.autosave(proto::saved(kept));
        r.kept = std::make_unique<proto::MixerState>(std::move(kept));
        rig.set_bench_mute(true);
        // Restarted so that the 10 s allowed for silence count from the mute, not from the start
        // of the run.
        r.phase_since = now;
      }
      if (rig.outputs_silent()) {
        rig.bench_slot(true);
        // The user's session is already loaded, so a soak on it goes straight to Settling.
        if (session_soak(r)) {
          rig.cut();
          enter(r, BenchPhase::Settling, now);
        } else {
          open_session(r, rig, now);
        }
      } else if (since(now, r.phase_since) > 10 * kS) {
        r.fail("the outputs didn't go silent");
      }
      return;
    case BenchPhase::Loading: {
      const bool chains = rig.all_chains_running();
      if (open(s) && rig.load_mute_over() && chains) {
        rig.cut();
        enter(r, BenchPhase::Settling, now);
      } else if (since(now, r.phase_since) > 60 * kS) {
        // `chains` tells which wait ran out: with all chains running it must be the device or the
        // load mute, otherwise the plug-ins.
        r.fail(chains ? "the audio device didn't come back within a minute"
                      : "the plugins didn't all load within a minute");
      }
      return;
    }
    case BenchPhase::Settling:
      if (since(now, r.phase_since) < 8 * kS) return;
      // Everything before this moment is discarded.
      rig.cut();
      // Events from before the cut are drained into the meter and then wiped by `restart`. With
      // the two swapped, they would count towards the new measurement.
      for (const auto& e : rig.take_events()) r.meter.on_event(e, unix_now, now, s, rig.p_cores());
      r.meter.restart(unix_now, now);
      if (r.spec.mode == proto::BenchMode::Soak) {
        start_soak(r, rig, unix_now, now);
      } else {
        enter(r,
              std::holds_alternative<rung::Confirm>(r.ladder.rung) ? BenchPhase::Confirming
                                                                   : BenchPhase::Measuring,
              now);
      }
      return;
    case BenchPhase::Measuring:
    case BenchPhase::Confirming:
      measure(r, rig, unix_now, now);
      return;
    case BenchPhase::Soaking:
    // These two phases are handled in `bench_tick` and don't come through here.
    case BenchPhase::Restoring:
      return;
  }
}

// The console after a restore against the one kept: the plug-ins' settings, the templates'
// files and Mute All may rightly differ. A difference is logged, never corrected.
void check_restored(const proto::MixerState& kept, const proto::MixerState& now) {
  const auto without_settings = [](proto::MixerState& s) {
    s.plugin_states.clear();
    (void)proto::take_template_files(s.templates);
  };
  proto::MixerState want = kept;
  without_settings(want);
  // Takes over the current Mute All, so that it can't show up as a difference.
  want.mute_all = now.mute_all;
  proto::MixerState a = proto::saved(now);
  without_settings(a);
  const proto::MixerState b = proto::saved(want);
  if (a == b) return;
  std::vector<std::string> fields = proto::differing_fields(a, b);
  // Compared in both directions and merged without duplicates, so a field named in just one of
  // them is still logged.
  for (auto& f : proto::differing_fields(b, a))
    if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(std::move(f));
  std::sort(fields.begin(), fields.end());
  spdlog::error("benchmark: the session back differs from the one kept fields={}",
                fmt::join(fields, ","));
}

// The kept settings the pool lacks now or holds for another plug-in or with other bytes: a
// slot sent its settings again reloads them, so the unchanged ones stay as they play.
proto::PluginStates changed_states(const proto::PluginStates& kept,
                                   const proto::PluginStates& held) {
  proto::PluginStates out;
  // Goes through the kept settings alone: a slot that has settings now but had none then is not
  // reported.
  for (const auto& k : kept) {
    const auto h = std::find_if(held.begin(), held.end(), [&](const proto::PluginState& p) {
      return p.strip == k.strip && p.slot == k.slot;
    });
    if (h == held.end() || !h->kind.same(k.kind) || h->blob != k.blob) out.push_back(k);
  }
  return out;
}

// Returns true when the runner is to be dropped.
bool restore_tick(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  const auto& s = rig.state();
  // The first call starts the restore and returns; later calls wait for it to finish. The flag
  // keeps the session from being reopened on every tick.
  if (!r.restore_started) {
    r.restore_started = true;
    rig.bench_slot(false);
    rig.clear_stalls();
    if (session_soak(r) && r.kept) {
      // No session was replaced, so just the settings that changed during the soak are sent back,
      // and then the outputs are watched until they fall quiet.
      proto::PluginStates back =
          changed_states(r.kept->plugin_states, rig.with_states().plugin_states);
      spdlog::info("session soak: the plugins' settings back plugins={}", back.size());
      rig.give_back_states(back);
      rig.restart_level_watch();
      r.levels_seen = false;
      r.loudest = 0;
      r.quiet_since = now;
    } else if (r.kept) {
      spdlog::info("benchmark: the session back session={}", r.kept->session.name.value_or(""));
      rig.open_kept(*r.kept);
    }
    // The waits below count from here.
    r.phase_since = now;
    return false;
  }
  const Ns in_phase = since(now, r.phase_since);
  // Waits at most a minute for the load mute, and not at all without an open device, so a lost
  // device can't hold the restore up.
  if (open(s) && !rig.load_mute_over() && in_phase < 60 * kS) return false;
  if (session_soak(r)) {
    rig.restart_level_watch();
    const bool stream = rig.stream_running();
    // Reading the flag also clears it, so one set of levels counts for one tick. A tick with no
    // new levels is not quiet and restarts the quiet time.
    const bool quiet = std::exchange(r.levels_seen, false) && r.loudest < kQuiet;
    r.loudest = 0;
    if (!quiet && stream) r.quiet_since = now;
    if (stream) {
      // Needs more than 7 s of unbroken quiet. Sound that never stops, a steady tone for instance,
      // is waited for up to 59 s, and then the mute is lifted anyway.
      const bool settled = since(now, r.quiet_since) > 7 * kS && in_phase > 7 * kS;
      if (!settled && in_phase <= 59 * kS) return false;
    } else if (in_phase < 8 * kS) {
      return false;
    }
    const bool chains = !open(s) || rig.all_chains_running();
    if (!chains && in_phase <= 60 * kS) return false;
    spdlog::info("session soak: the outputs quiet secs={}", in_phase / kS);
  }
  rig.clear_stalls();
  // Lifted after the waits above, so the user doesn't hear the plug-ins settle.
  rig.set_bench_mute(false);
  Outcome outcome = r.outcome ? std::move(*r.outcome) : Outcome{std::string("it stopped")};
  r.outcome.reset();
  // A copy of the stored record, so a stopped run adds its error and leaves the earlier results in
  // place.
  auto next = std::make_shared<proto::Benchmark>(s.benchmark);
  next->run.reset();
  std::string notice;
  if (const auto* why = std::get_if<std::string>(&outcome)) {
    spdlog::warn("benchmark stopped: {}", *why);
    notice = fmt::format("Benchmark stopped: {}. Your session is back.", *why);
    next->error = *why;
  } else {
    auto& result = std::get<proto::BenchResult>(outcome);
    next->error.reset();
    // A soak's result was already saved by `finish_soak`; a ladder's is saved here.
    if (result.soak) {
      notice = soak_notice(*result.soak);
      next->soak = result;
    } else {
      spdlog::info("benchmark done max={} recommended={} limit={} secs={}",
                   result.max_k.value_or(0), result.recommended, serde::to_debug(result.limit),
                   result.secs);
      rig.save(kBenchStem, result);
      notice = done_notice(result);
      next->result = result;
    }
  }
  rig.emit(proto::delta::Notice{std::move(notice)});
  if (r.kept) check_restored(*r.kept, s);
  rig.emit(proto::delta::Benchmark{std::move(next)});
  if (!session_soak(r)) rig.saved_is_current();
  (void)unix_now;
  return true;
}

}  // namespace

// Also used for the interim saves, so it describes the soak as it stands and not just a finished
// one. Gives nothing before `start_soak` has run.
std::optional<proto::BenchResult> soak_result(const Runner& r, Rig& rig, std::uint64_t unix_now) {
  if (!r.soak) return std::nullopt;
  const auto& s = rig.state();
  proto::BenchStats stats = r.meter.stats(open(s));
  stats.thermal = s.thermal;
  proto::BenchResult res = rig.rig_result(r, unix_now);
  res.at_k = stats;
  res.soak = r.soak->record();
  const auto grade = r.soak->record().verdict();
  // The size counts as held only with one of these two grades; with another the field is cleared.
  if (grade == proto::SoakGrade::Clean || grade == proto::SoakGrade::Warning)
    res.max_k = r.soak->record().k;
  else
    res.max_k.reset();
  res.limit = proto::soak_limit(stats);
  return res;
}

void finish_soak(Runner& r, Rig& rig, proto::SoakEnd end, std::uint64_t unix_now, Ns now) {
  if (!r.soak) return;
  // When `finish` returns false, nothing is saved and the outcome stays as it was.
  if (!finish(*r.soak, r.meter, std::move(end), view_of(rig, unix_now, now))) return;
  const proto::BenchSoak& rec = r.soak->record();
  spdlog::info("soak ended end={} held={} events={}", serde::to_debug(rec.end),
               std::min<std::uint64_t>(std::uint64_t{rec.takes} * 10, UINT32_MAX),
               rec.events.size());
  if (auto res = soak_result(r, rig, unix_now)) {
    rig.save(kSoakStem, *res);
    // Replaces a failure text, so a cancelled or stopped soak still ends with its record and the
    // soak's own notice.
    r.outcome = std::move(*res);
  }
}

// Closes and saves a running soak without starting the restore; does nothing if no soak has begun.
void soak_shut_down(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now) {
  if (r.soak) finish_soak(r, rig, proto::soak_end::Stopped{"the engine shut down"}, unix_now, now);
}

void bench_tick(std::optional<Runner>& slot, Rig& rig, std::uint64_t unix_now, Ns now) {
  if (!slot) return;
  Runner& r = *slot;
  bool restore = false;
  if (r.phase == BenchPhase::Soaking) {
    // Checked before the soak's own tick. The restore then starts within this same tick, while a
    // soak that ends by itself starts it on the next.
    if (const auto why = failure(r)) {
      finish_soak(r, rig,
                  *why == "cancelled" ? proto::SoakEnd{proto::soak_end::Cancelled{}}
                                      : proto::SoakEnd{proto::soak_end::Stopped{*why}},
                  unix_now, now);
      restore = true;
    } else if (r.soak) {
      const SoakView view = view_of(rig, unix_now, now);
      const SoakTick t = soak_tick(*r.soak, r.meter, view);
      if (t.end) {
        finish_soak(r, rig, *t.end, unix_now, now);
        enter(r, BenchPhase::Restoring, now);
      } else if (t.snapped) {
        // An interim save, so a long soak leaves its latest snapshot on file.
        if (auto res = soak_result(r, rig, unix_now)) rig.save(kSoakStem, *res);
      }
    }
  } else if (r.phase == BenchPhase::Restoring) {
    if (restore_tick(r, rig, unix_now, now)) {
      slot.reset();
      // `r` refers into the slot and is gone after the reset, so this must return before
      // `publish`.
      return;
    }
  } else if (r.outcome) {
    restore = true;
  } else {
    // These checks don't run while soaking or restoring. A soak gets the heat and the device's
    // state through its `SoakView` instead.
    stop_checks(r, rig, now);
    // If a check has just failed the run, the phase does no more work; the next tick starts the
    // restore.
    if (!r.outcome) phase_step(r, rig, unix_now, now);
  }
  if (restore) {
    enter(r, BenchPhase::Restoring, now);
    if (restore_tick(r, rig, unix_now, now)) {
      slot.reset();
      return;
    }
  }
  // Comes last so that the published run shows the phase this tick ended in.
  publish(r, rig);
}

}  // namespace engine::benchmark
