// The owner's request turn and command path: a request handed to the part that takes it, the
// engine's own commands, the model's guarded path, and every part hearing the command.
#include "src/engine/owner/owner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "src/engine/device/device.hpp"
#include "src/engine/owner/bench_rig.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/req.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/serde/api.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

using namespace std::chrono_literals;

namespace {

template <class... C>
bool is_one_of(const proto::Command& command) {
  return (std::holds_alternative<C>(command) || ...);
}

// The requests that load the processor: their glitches are filed to a window of their own.
std::optional<std::string_view> load_label(const Req& req) {
  if (const auto* c = std::get_if<req::Command>(&req)) {
    const proto::Command& command = c->command;
    if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices>(command))
      return "new session";
    if (std::holds_alternative<proto::cmd::ResetStrip>(command)) return "strip reset";
    if (std::holds_alternative<proto::cmd::OptimizePlugins>(command)) return "optimize";
    if (std::holds_alternative<proto::cmd::RestartInserts>(command)) return "plugin restart";
    if (std::holds_alternative<proto::cmd::AddFromTemplate>(command)) return "template";
    return std::nullopt;
  }
  if (const auto* d = std::get_if<req::Disk>(&req)) {
    if (const auto* l = std::get_if<session::reply::SessionLoaded>(&d->reply))
      return l->result ? std::optional<std::string_view>("session open") : std::nullopt;
    if (std::holds_alternative<session::reply::StripFileReady>(d->reply)) return "strip load";
    return std::nullopt;
  }
  if (std::holds_alternative<req::SwitchDue>(req)) return "session switch";
  if (std::holds_alternative<req::PartialDue>(req)) return "scene";
  if (std::holds_alternative<req::StripCopyDue>(req)) return "strip load";
  return std::nullopt;
}

// One step of a request turn's end: the name the journal gets before it.
struct FinishLine {
  FinishStep step;
  const char* journal;
};

// The end of every request turn that reaches it; later steps read what earlier ones changed.
// The lap is reported before the engine settings are written.
constexpr FinishLine kFinishSteps[] = {
    {FinishStep::SessionLoad, "session load"},
    {FinishStep::PluginSettings, "plugin settings"},
    {FinishStep::Preamps, "preamps"},
    {FinishStep::Loads, "loads"},
    {FinishStep::Lap, "lap"},
    {FinishStep::Settings, "engine settings"},
};

}  // namespace

// One request turn, the task boundary of a request: a fault in it is logged and the owner
// goes on with the next turn. Returns false once the owner is to end.
bool Owner::request(Req req) {
  if (!bench_->gate(req)) return true;
  Lap lap(h_.now());
  const std::string tag = req_tag(req);
  const auto* cmd = std::get_if<req::Command>(&req);
  const std::optional<std::string_view> label = load_label(req);
  if (label) loads_->open_window(*label);
  bool go_on = true;
  h_.skip_finish = false;
  try {
    if (auto* c = std::get_if<req::Command>(&req)) {
      h_.asker = c->from;
      struct Clear {
        std::uint64_t& asker;
        ~Clear() { asker = 0; }
      } clear{h_.asker};
      go_on = command_turn(req);
    } else if (auto* s = std::get_if<req::Subscribe>(&req)) {
      subscribe(std::move(s->reply), s->conn);
    } else {
      for (Part* part : parts_)
        if (part->request(req)) break;
    }
  } catch (...) {
    log().error("request {} failed: {}", tag, what_of(std::current_exception()));
    // A Shutdown ends the owner even when its last delta could not go out.
    const auto* c = std::get_if<req::Command>(&req);
    go_on = !c || !std::holds_alternative<proto::cmd::Shutdown>(c->command);
  }
  if (!go_on) return false;
  if (std::exchange(h_.skip_finish, false)) return true;
  const TurnEnd end{cmd != nullptr, label.has_value()};
  for (const FinishLine& line : kFinishSteps) {
    h_.step(line.journal);
    if (line.step == FinishStep::Lap) {
      lap.mark(tag, h_.now());
      lap.report("a request", Lap::Duration::zero(), h_.now());
      continue;
    }
    for (Part* part : parts_) part->finish(line.step, end);
  }
  return true;
}

bool Owner::command_turn(Req& req) {
  const proto::Command& command = std::get<req::Command>(req).command;
  if (std::holds_alternative<proto::cmd::Shutdown>(command)) {
    shutdown();
    return false;
  }
  // The commands about the engine itself, taken before the common path by their part.
  for (Part* part : parts_)
    if (part->request(req)) return true;

  // A new device choice replaces a held one before anything else happens.
  if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices, proto::cmd::SelectDevice,
                proto::cmd::SetSecondaries, proto::cmd::MakeMaster>(command))
    h_.held.reset();

  // Patches on devices the command removes go first, each as a command of its own; the
  // command itself waits for the tick.
  if (const auto patched = patched_on_removed(h_.state, command); !patched.empty()) {
    if (!proto::guarded_delta_for(h_.state, command).refused()) {
      log().info("unpatching the devices being removed patches={}", patched.size());
      for (const auto conn : patched) (void)h_.run(proto::cmd::Disconnect{conn});
      h_.held = command;
      h_.held_at = h_.now();
      // The turn is the removals' alone: the held command's own turn comes with the tick.
      h_.skip_finish = true;
      return true;
    }
  }

  std::optional<proto::Strip> before;
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command))
    if (const auto* s = proto::find_strip(h_.state.strips, set->strip.id)) before = *s;

  const Ran ran = h_.run(command);
  if (ran == Ran::Refused) return true;
  for (Part* part : parts_) part->command(command, ran, before);
  return true;
}

}  // namespace engine
