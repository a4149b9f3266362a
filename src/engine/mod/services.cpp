// The owner's side of the recorder, the take player and the plug-in scan: each service lives on
// a thread of its own and reaches the owner through the inbox; here the owner hands it its
// commands, its reports, its tick steps and its meter rows.

#include <filesystem>
#include <utility>

#include <tl/expected.hpp>

#include "src/engine/mod/log.hpp"
#include "src/serde/overloaded.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/play/src_track_reader.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/play/port.hpp"
#include "src/engine/record/port.hpp"

namespace engine {

namespace {

// Nothing comes back while no device is open, and the callers differ in their answer: play falls
// back to 48000, while the ticks pass the absence on.
std::optional<std::uint32_t> open_rate(const proto::MixerState& state) {
  const auto* o = proto::open_of(state.device_state);
  return o ? std::optional(o->rate) : std::nullopt;
}

}  // namespace

// A start function given in the ports wins. Without one, every start is answered with an error
// text, so the scanner can be built the same way in both cases.
scan::Scanner::Start scan_start(const Ports& ports) {
  if (ports.scan) return ports.scan;
  return [](bool, const scan::IntelHost&) -> tl::expected<void, std::string> {
    return tl::make_unexpected(std::string("the plug-in scan is not running"));
  };
}

record::Writer spawn_recorder(const std::filesystem::path& config_dir, record::ReportSink sink) {
  return record::Writer::spawn(config_dir / "recordings", std::move(sink),
                               {.open_track = record::src_track_opener()});
}

// Borrowed from the files port. Without one the path is empty, and that is what the player's
// reader is then given.
std::filesystem::path Owner::config_dir() const {
  return ports_.files ? ports_.files->dir() : std::filesystem::path();
}

void Owner::start_recorder() {
  // The sink holds an inbox sender and not the owner, so a report from the recorder's thread
  // touches no owner state; it is handled once the owner takes it from the inbox.
  record::ReportSink sink = [s = inbox_.sender()](record::RecReport r) {
    (void)s.post(req::Recorder{std::move(r)});
  };
  // Without a recorder the handle's queue has no receiver: a start is refused with the
  // notice of a recorder that is gone.
  record::Writer writer = ports_.recorder
                              ? ports_.recorder(std::move(sink))
                              : record::Writer(rt::MpscChannel<record::RecReq>::make().first,
                                               record::local_now);
  // The hooks capture this, so the port must not outlive the owner that holds it.
  recorder_ = std::make_unique<record::Port>(
      std::move(writer),
      record::PortHooks{
          [this]() -> const proto::MixerState& { return state_; },
          [this](proto::Delta d) { emit(std::move(d)); },
          [this](std::optional<record::Tap> t) {
            // A tap becomes the plan's wish for a recorder, with its inputs, outputs, strips, slab
            // and rate; an empty tap takes that wish back.
            plan_->set_recorder(t ? std::optional(plan::Rt::RecorderWish{
                                        t->inputs, t->outputs, t->strips, {t->slab, nullptr},
                                        t->rate})
                                  : std::nullopt);
          },
          [] {}});
}

// Needs clock_ to be set already, since it is dereferenced here.
void Owner::make_player() {
  player_ = std::make_unique<play::Port>(
      *clock_,
      play::PortHooks{
          .shown = [this]() -> const proto::Playback& { return state_.playback; },
          .playback = [this](proto::Playback p) { emit(proto::delta::Playback{std::move(p)}); },
          .notice = [this](std::string t) { notice(std::move(t)); },
          .set_player =
              [this](std::shared_ptr<play::Player> p, std::vector<proto::HwPort> ports) {
                // Player and ports reach the plan as one pair, and a null player clears both. The
                // plan is synced in the same call, so the change does not wait for another one to
                // carry it.
                if (p)
                  plan_->set_player(std::pair{std::move(p), std::move(ports)});
                else
                  plan_->set_player(std::nullopt);
                sync_plan();
              },
          .plan_changed = [] {},
          .spawn =
              [this, post = inbox_.sender()](std::string take,
                                             std::optional<std::vector<std::uint16_t>> tracks,
                                             std::uint32_t rate, std::uint64_t serial) {
                // The hook itself reads config_dir(), but the callback given to the reader carries
                // just the inbox sender. Unlike the recorder's sink it hands back the outcome of
                // the post.
                return play::Reader::spawn(
                    config_dir(), std::move(take), std::move(tracks), rate, serial,
                    [post](play::Report r) { return post.post(req::Player{std::move(r)}); });
              }});
}

// Worked out anew from the state at each call, so a changed setting counts from the next scanner
// call on. A path is wrapped as HostPath to keep it apart from the plain text alternative.
scan::IntelHost Owner::scan_intel() const {
  IntelHost choice = intel_choice(intel_host_, state_.intel_plugins);
  if (const auto* path = std::get_if<std::filesystem::path>(&choice))
    return scan::HostPath{*path};
  return std::get<std::string>(choice);
}

// Writes the list straight into the state, while the later scanner calls send theirs out as a
// delta.
void Owner::start_scan() {
  state_.plugin_list = scanner_.start_up(state_.plugin_list, scan_intel());
}

void Owner::scan_settings_changed() {
  // No list from the scanner means there is nothing to tell, so no delta goes out.
  if (auto l = scanner_.intel_changed(state_.plugin_list, scan_intel()))
    emit(proto::delta::PluginList{std::move(*l)});
}

// The recorder is asked first, and a command it claims goes no further. The catch-all at the end
// lets commands meant for other parts of the engine pass without effect.
void Owner::service_command(const proto::Command& command) {
  if (recorder_->command(command)) return;
  std::visit(serde::Overloaded{
                 [&](const proto::cmd::Play& c) {
                   // Playing without an open device still needs a rate for the reader, hence the
                   // fallback.
                   player_->play(c.take, c.tracks, open_rate(state_).value_or(48000));
                 },
                 [&](const proto::cmd::StopPlayback&) { player_->stop_command(); },
                 [&](const proto::cmd::Pause& p) { player_->pause(p.on); },
                 [&](const proto::cmd::Seek& s) { player_->seek(s.frame); },
                 [&](const proto::cmd::SetPlayTrack& t) { player_->set_track(t.track, t.on); },
                 [&](const proto::cmd::Rescan&) {
                   if (auto l = scanner_.rescan(state_.plugin_list, scan_intel()))
                     emit(proto::delta::PluginList{std::move(*l)});
                 },
                 [](const auto&) {},
             },
             command);
}

void Owner::recorder_report(record::RecReport report) {
  recorder_->report(std::move(report));
}

void Owner::player_report(play::Report report) {
  // There is no catch-all here, so a new kind of player report does not compile until it is
  // handled.
  std::visit(serde::Overloaded{
                 [&](play::PlayerReady& r) { player_->ready(std::move(r)); },
                 [&](play::PlayerFailed& f) { player_->failed(f); },
             },
             report);
}

// Here the scanner returns a list for every report, so each one goes out as a delta.
void Owner::scan_report(scan::Report report) {
  emit(proto::delta::PluginList{
      scanner_.on_report(state_.plugin_list, std::move(report), scan_intel())});
}

// The rate is read from the state at each tick, so a device that closed or changed its rate shows
// at the next one.
void Owner::player_tick() {
  player_->tick(open_rate(state_));
}

void Owner::recorder_tick() {
  recorder_->tick(open_rate(state_));
}

// Both services work on the same frame, the recorder before the player.
void Owner::service_meters(proto::Meters& frame) {
  recorder_->meters(frame);
  player_->meters(frame);
}

// Only the recorder is told of the leave here; the player gets no call.
void Owner::leave_services() {
  recorder_->leave();
}

}  // namespace engine
