// The owner's side of the recorder, the take player and the plug-in scan: each service lives on
// a thread of its own and reaches the owner through the inbox; here the owner hands it its
// commands, its reports, its tick steps and its meter rows.

#include <filesystem>
#include <utility>

#include <tl/expected.hpp>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/services.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/play/port.hpp"
#include "src/engine/play/src_track_reader.hpp"
#include "src/engine/record/port.hpp"
#include "src/engine/session/files.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

// Only the scanner exists once construction ends. recorder_ and player_ stay empty until
// start_recorder() and make_player() run, and command(), tick(), meters() and leave() dereference
// them without a check, so both must run before any of those.
ServicesPart::ServicesPart(OwnerCore& h) : h_(h), scanner_{scan_start(h.ports)} {}

ServicesPart::~ServicesPart() = default;

namespace {

// Empty when no device is open. Each caller decides what that means: a play command falls back to
// a fixed rate, while the tick steps pass the empty value on.
std::optional<std::uint32_t> open_rate(const proto::MixerState& state) {
  const auto* o = proto::open_of(state.device_state);
  return o ? std::optional(o->rate) : std::nullopt;
}

}  // namespace

// Always yields something callable: with no scan port set, the returned starter fails with a
// message, so the scanner gets an ordinary error instead of calling an empty function.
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

// Without a files port this is an empty path, and the player's spawn hook hands that on as it is.
std::filesystem::path ServicesPart::config_dir() const {
  return h_.ports.files ? h_.ports.files->dir() : std::filesystem::path();
}

void ServicesPart::start_recorder() {
  // The sink holds its own copy of the inbox sender and not `this`, so the recorder can call it
  // without touching owner state. The report comes back through request() as a req::Recorder.
  record::ReportSink sink = [s = h_.inbox.sender()](record::RecReport r) {
    (void)s.post(req::Recorder{std::move(r)});
  };
  // Without a recorder the handle's queue has no receiver: a start is refused with the
  // notice of a recorder that is gone.
  record::Writer writer =
      h_.ports.recorder
          ? h_.ports.recorder(std::move(sink))
          : record::Writer(rt::MpscChannel<record::RecReq>::make().first, record::local_now);
  // The hooks capture `this`, so this object must stay at its address for as long as the port may
  // call them.
  recorder_ = std::make_unique<record::Port>(
      std::move(writer),
      record::PortHooks{
          [this]() -> const proto::MixerState& { return h_.state; },
          [this](proto::Delta d) { h_.emit(std::move(d)); },
          [this](std::optional<record::Tap> t) {
            // An empty tap clears the recorder from the plan. Unlike the player's hook, this one
            // does not call sync_plan().
            h_.plan->set_recorder(
                t ? std::optional(plan::Rt::RecorderWish{
                        t->inputs, t->outputs, t->strips, {t->slab, nullptr}, t->rate})
                  : std::nullopt);
          },
          [] {}});
}

// Dereferences h_.clock straight away, so the clock must be set before this is called.
void ServicesPart::make_player() {
  player_ = std::make_unique<play::Port>(
      *h_.clock,
      play::PortHooks{
          .shown = [this]() -> const proto::Playback& { return h_.state.playback; },
          .playback = [this](proto::Playback p) { h_.emit(proto::delta::Playback{std::move(p)}); },
          .notice = [this](std::string t) { h_.notice(std::move(t)); },
          .set_player =
              [this](std::shared_ptr<play::Player> p, std::vector<proto::HwPort> ports) {
                // A null player clears the plan's entry, and the ports passed along with it are
                // dropped.
                if (p)
                  h_.plan->set_player(std::pair{std::move(p), std::move(ports)});
                else
                  h_.plan->set_player(std::nullopt);
                // Runs after either branch, so taking a player away is synced just as setting one
                // is.
                h_.sync_plan();
              },
          .plan_changed = [] {},
          .spawn =
              [this, post = h_.inbox.sender()](std::string take,
                                               std::optional<std::vector<std::uint16_t>> tracks,
                                               std::uint32_t rate, std::uint64_t serial) {
                // config_dir() is read at each spawn, through `this`; the report callback carries
                // only a sender copy, and returns the result of the post to the reader.
                return play::Reader::spawn(
                    config_dir(), std::move(take), std::move(tracks), rate, serial,
                    [post](play::Report r) { return post.post(req::Player{std::move(r)}); });
              }});
}

// Works out the choice afresh from the current state on each call, so a changed setting reaches
// the next scanner call. The last line throws std::bad_variant_access if the choice ever holds a
// third kind of value.
scan::IntelHost ServicesPart::scan_intel() const {
  IntelHost choice = intel_choice(h_.intel_host, h_.state.intel_plugins);
  if (const auto* host = std::get_if<ForeignHost>(&choice))
    return scan::HostCommand{host->command()};
  return std::get<std::string>(choice);
}

// Writes the list straight into the state and emits no delta, unlike the later list changes, which
// go through emit().
void ServicesPart::start_scan() {
  h_.state.plugin_list = scanner_.start_up(h_.state.plugin_list, scan_intel());
}

// An empty result means nothing to tell, so no delta goes out.
void ServicesPart::scan_settings_changed() {
  if (auto l = scanner_.intel_changed(h_.state.plugin_list, scan_intel()))
    h_.emit(proto::delta::PluginList{std::move(*l)});
}

// The recorder is asked first, and a true return ends the handling there, so the player and the
// scanner never see a command it took.
void ServicesPart::command(const proto::Command& command, Ran, const std::optional<proto::Strip>&) {
  if (recorder_->command(command)) return;
  serde::visit_some(
      command,
      [&](const proto::cmd::Play& c) {
        // With a device open at 44100 the take plays at 44100; with none open it gets 48000.
        player_->play(c.take, c.tracks, open_rate(h_.state).value_or(48000));
      },
      [&](const proto::cmd::StopPlayback&) { player_->stop_command(); },
      [&](const proto::cmd::Pause& p) { player_->pause(p.on); },
      [&](const proto::cmd::Seek& s) { player_->seek(s.frame); },
      [&](const proto::cmd::SetPlayTrack& t) { player_->set_track(t.track, t.on); },
      [&](const proto::cmd::Rescan&) {
        if (auto l = scanner_.rescan(h_.state.plugin_list, scan_intel()))
          h_.emit(proto::delta::PluginList{std::move(*l)});
      });
}

void ServicesPart::recorder_report(record::RecReport report) {
  recorder_->report(std::move(report));
}

// The ready report is moved out of, which is fine because the report was taken by value. A new
// kind of report needs a handler here to compile.
void ServicesPart::player_report(play::Report report) {
  std::visit(serde::Overloaded{
                 [&](play::PlayerReady& r) { player_->ready(std::move(r)); },
                 [&](play::PlayerFailed& f) { player_->failed(f); },
             },
             report);
}

void ServicesPart::scan_report(scan::Report report) {
  h_.emit(proto::delta::PluginList{
      scanner_.on_report(h_.state.plugin_list, std::move(report), scan_intel())});
}

// Acts on two of the owner's steps and ignores the rest; the order between player and recorder
// follows from the order in which the caller sends the steps.
void ServicesPart::tick(TickStep step) {
  if (step == TickStep::PlayerDetach) player_tick();
  if (step == TickStep::Recorder) recorder_tick();
}

// A marker that arrives before start_recorder() is dropped.
void ServicesPart::marker(std::string label) {
  if (recorder_) recorder_->writer().marker(std::move(label));
}

// True means the request was one of these three and its report has been moved out. On false it is
// untouched, so the caller can still offer it elsewhere.
bool ServicesPart::request(Req& req) {
  if (auto* r = std::get_if<req::Recorder>(&req)) {
    recorder_report(std::move(r->report));
    return true;
  }
  if (auto* p = std::get_if<req::Player>(&req)) {
    player_report(std::move(p->report));
    return true;
  }
  if (auto* s = std::get_if<req::ScanResult>(&req)) {
    scan_report(std::move(s->report));
    return true;
  }
  return false;
}

void ServicesPart::player_tick() {
  player_->tick(open_rate(h_.state));
}

void ServicesPart::recorder_tick() {
  recorder_->tick(open_rate(h_.state));
}

// Both get the same frame by reference, the recorder first, so the player sees what the recorder
// has put there.
void ServicesPart::meters(proto::Meters& frame) {
  recorder_->meters(frame);
  player_->meters(frame);
}

void ServicesPart::leave() {
  recorder_->leave();
}

}  // namespace engine
