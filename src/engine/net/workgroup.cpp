/*
 * Ties a thread to a workgroup and frames its cycles. `clock_group` makes the group,
 * `join_for_pace` joins the calling thread to it, and the returned Membership leaves it when
 * destroyed. A WorkCycle holds only a bare pointer to the group, so something else must keep the
 * group alive while cycles run.
 */
#include "src/engine/net/workgroup.hpp"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>

#include <fmt/format.h>

namespace engine::net {
namespace {

class NoWork final : public WorkSystem {
 public:
  std::shared_ptr<WorkGroup> make(std::string_view) override { return nullptr; }
};

}  // namespace

WorkSystem& system_work() {
  static NoWork none;
  return none;
}

// " interval\n" has its first kept character at 1 and its last at 8, giving substr(1, 8),
// "interval"; a value of white space alone gives "".
std::string env_trimmed(const char* name) {
  const char* v = std::getenv(name);
  const std::string s = v != nullptr ? v : "";
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

ClockGroup clock_group(std::string_view mode, WorkSystem& system) {
  if (mode == "off") return {};
  ClockGroup g;
  g.group = system.make("Corvalune network clock");
  // A refused group clears the flag too, so `interval` from here implies a group.
  g.interval = g.group != nullptr && mode == "interval";
  return g;
}

void WorkCycle::begin(std::uint64_t now) noexcept {
  if (group == nullptr || started || failed) return;
  if (const std::int32_t e = group->start(now, now + period_ns); e != 0) {
    failed = true;
    if (first_error == 0) first_error = e;
  } else {
    started = true;
  }
}

// Needed after a failed begin as well: until `failed` is cleared here, each later begin returns at
// once.
void WorkCycle::finish() noexcept {
  if (started && group != nullptr)
    if (const std::int32_t e = group->finish(); e != 0 && first_error == 0) first_error = e;
  started = false;
  failed = false;
}

Membership::Membership(std::shared_ptr<WorkGroup> group) {
  // A refused join leaves `group_` empty, which keeps the destructor from leaving a group never
  // joined.
  if (group && group->join()) group_ = std::move(group);
}

Membership::~Membership() {
  if (group_) group_->leave();
}

Membership join_for_pace(const ClockGroup& g, std::uint64_t period_ns, const rt::Clock& clock,
                         const WorkLog& log) {
  Membership m(g.group);
  // The trial's error is only logged; the membership stands whatever it was.
  if (m.joined() && g.interval) {
    WorkCycle trial{m.group(), period_ns};
    trial.begin(clock.now_ns());
    trial.finish();
    log(fmt::format("network audio: the clock's work cycles tried error={}", trial.first_error));
  }
  int policy = 0;
  sched_param p{};
  const bool known = ::pthread_getschedparam(::pthread_self(), &policy, &p) == 0;
  log(fmt::format("network audio: the clock's workgroup joined={} interval={}{}", m.joined(),
                  g.interval, known ? fmt::format(" priority={}", p.sched_priority) : ""));
  return m;
}

}  // namespace engine::net
