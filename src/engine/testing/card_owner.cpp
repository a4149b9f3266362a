// The card rig's bodies, compiled once for every test program that uses it.
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/proto/check/check.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/device/device.hpp"

namespace engine::test {

// Builds the rig in order of need: file service, host, card and ports, then the owner that is
// handed them. An option left empty skips its part; without `files` the owner gets a null files
// port.
CardOwner::CardOwner(Options o) : deltas_(o.deltas) {
  if (o.files)
    files_.emplace(session::spawn(*o.files, [sender = inbox_.sender()](session::Reply r) {
      return sender.post(req::Disk{std::move(r)});
    }));
  register_host(host_);
  desc_.uid = "card";
  desc_.name = "Card";
  desc_.clock = ClockKind::Manual;
  desc_.inputs = 2;
  desc_.outputs = 2;
  desc_.frames = 256;
  // Edits desc_ itself before the card is added, so replug() later adds a card with the same
  // changes.
  if (o.card) o.card(desc_);
  card_ = host_->add(desc_).value();
  Ports ports;
  ports.files = files_ ? &*files_ : nullptr;
  ports.perf = std::move(o.perf);
  if (o.pool) ports.pool = pool_maker(std::move(o.real));
  // Runs after the ports above are filled in, so a test can replace what was chosen there.
  if (o.ports) o.ports(ports);
  // The owner's time comes from clock_, not from the wall clock.
  owner_ = std::make_unique<Owner>(
      inbox_, deltas_,
      [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
      proto::run_command, std::move(o.meters),
      DeviceSetup{audio::Time{&clock_, 0},
                  [this](audio::Duplex dx) {
                    // Keeps the thread that drops the stream, for the destructor to join; the lock
                    // guards the list.
                    std::lock_guard lock(drops_m_);
                    drops_.push_back(audio::drop_off_thread(std::move(dx), false));
                  }},
      std::move(ports));
}

CardOwner::~CardOwner() {
  // Streams still open are dropped and waited for while the clock they read still exists.
  owner_->shut_down_device();
  // Goes before files_, because the owner's ports hold a bare pointer into that optional.
  owner_.reset();
  files_.reset();
  for (auto& t : drops_) t.join();
  unregister_host("virtual");
}

void CardOwner::replug() { card_ = host_->add(desc_).value(); }

void CardOwner::post(Req req) { ASSERT_TRUE(inbox_.sender().post(std::move(req))); }

// Takes turns until nothing is queued, so a request posted during a turn is handled in the same
// call.
void CardOwner::run_inbox() {
  while (inbox_.ready()) owner_->turn(kInbox);
}

void CardOwner::command(proto::Command c) {
  post(req::Command{std::move(c)});
  run_inbox();
}

// An io context that ran out of work stays stopped, and without the restart run_one_for would
// return at once. At most one handler runs, within `wall` of real time.
void CardOwner::wait_io(std::chrono::milliseconds wall) {
  io_.restart();
  io_.run_one_for(wall);
}

// Returns once a request is queued but leaves it there, so a test can act before run_inbox()
// handles it.
void CardOwner::await_post() {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!inbox_.ready()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
    wait_io();
  }
}

void CardOwner::open() {
  // The owner is told of the card before the command that selects it.
  post(req::HostDevices{device::HostDevices{{kCard}, {}}});
  run_inbox();
  command(proto::cmd::SelectDevice{kCard});
  // A card restored as the clock at the start is chosen already: its open waits for a tick.
  if (!owner_->clock_device().opening() && !proto::open_of(state().device_state))
    tick_after(500 * kMs);
  // Other replies (the session files') may come first: run until the open result is in.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!proto::open_of(state().device_state)) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
    wait_io();
    run_inbox();
  }
}

proto::StripId CardOwner::strip(proto::Inserts inserts) {
  command(proto::cmd::AddStrip{proto::Width::Mono});
  proto::Strip s = state().strips.back();
  s.inserts = std::move(inserts);
  command(proto::cmd::SetStrip{s});
  return s.id;
}

std::uint64_t CardOwner::member(proto::StripId id) { return pool().sandboxes().at(id).member; }

const proto::Health* CardOwner::health(proto::StripId id) {
  return proto::find_keyed(state().health, id);
}

void CardOwner::poll() {
  io_.restart();
  io_.poll();
  run_inbox();
}

bool CardOwner::cycle() {
  const auto due = card_->next_due();
  if (!due) return false;
  // A due time already past is raised to the present, so the clock is not sent back: due at 5 ms
  // with the clock at 7 ms runs until 7 ms.
  sched_->run_until(std::max(*due, clock_.now_ns()));
  return true;
}

void CardOwner::cycles(std::uint64_t ns) { sched_->run_until(clock_.now_ns() + ns); }

void CardOwner::tick_after(std::uint64_t ns) {
  cycles(ns);
  EXPECT_EQ(owner_->turn(kTick), Owner::Turned::Worked);
}

std::vector<std::string> CardOwner::lines() {
  std::vector<std::string> out;
  for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next())
    out.push_back(*std::get<Line>(next));
  return out;
}

std::vector<std::string> CardOwner::notices_in(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
  // The prefix has 20 characters and 4 more are cut from the end, so a line of 27 yields the 3
  // between. JSON escapes in the text stay as written.
  for (const std::string& l : lines)
    if (l.starts_with(kNotice))
      out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
  return out;
}

std::function<std::unique_ptr<sandbox::Pool>(sandbox::PoolConfig)> CardOwner::pool_maker(
    std::function<void(sandbox::PoolConfig&)> real) {
  return [this, real = std::move(real)](sandbox::PoolConfig cfg) {
    if (real) {
      // Set before the hook runs, so `real` sees this executor and may change it.
      cfg.executor = io_.get_executor();
      real(cfg);
      auto pool = std::make_unique<sandbox::Pool>(std::move(cfg));
      made_ = pool.get();
      return pool;
    }
    cfg.launcher = sandbox::HostLauncher{"/engine", {}};
    cfg.sweep_stale = false;
    cfg.spawner = [this](const std::vector<std::string>&) -> sandbox::Result<sandbox::Spawned> {
      // Shared by `hosts` and both closures, so a test can still read what was sent after the pool
      // has let go of its side.
      auto h = std::make_shared<StubHost>();
      hosts.push_back(h);
      sandbox::Spawned s;
      s.send = [h](sandbox::Ctl m) {
        h->got.push_back(std::move(m));
        return true;
      };
      s.close = [h] { h->closed = true; };
      return s;
    };
    return std::make_unique<sandbox::Pool>(std::move(cfg));
  };
}

}  // namespace engine::test
