#include "platform/audio/jack_host.hpp"

#include <jack/jack.h>
#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/clock.hpp"
#include "platform/audio/gate.hpp"
#include "platform/audio/jack_callback.hpp"
#include "platform/audio/jack_cycle_order.hpp"
#include "platform/audio/jack_thread.hpp"
#include "platform/rt/own_threads.hpp"
#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"

namespace audio_io {

namespace {

// JACK's largest period: every buffer is made this long once, so a period change never
// allocates on the process thread.
constexpr std::uint32_t kMaxFrames = 8192;
constexpr std::size_t kIn = 0, kOut = 1;

void quiet(const char*) {}

// A JACK server listens on /dev/shm/jack_<name>_<uid>_0. Without that socket no server of the
// name runs, and libjack is not asked: its client open takes the metadata database's lock in
// /dev/shm, which every engine start would otherwise touch, and which a process killed inside
// it leaves held. A socket a killed server left still asks, within the answer limit.
bool server_socket(const std::string& server) {
  if (server.empty() || server.find('/') != std::string::npos) return false;
  std::error_code ec;
  const auto path = std::filesystem::path("/dev/shm") /
                    ("jack_" + server + "_" + std::to_string(::getuid()) + "_0");
  return std::filesystem::is_socket(path, ec);
}

jack_client_t* open_client(const std::string& client, const std::string& server) {
  jack_status_t status{};
  return jack_client_open(client.c_str(),
                          static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

std::vector<std::string> take_names(const char** names) {
  std::vector<std::string> out;
  if (!names) return out;
  for (const char** n = names; *n; ++n) out.emplace_back(*n);
  jack_free(names);
  return out;
}

// Capture ports are the server's outputs, playback ports its inputs.
std::vector<std::string> physical_ports(jack_client_t* c, Direction dir) {
  const unsigned long flag = dir == Direction::Input ? JackPortIsOutput : JackPortIsInput;
  return take_names(
      jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flag));
}

struct ServerInfo {
  std::uint32_t rate = 0;
  std::uint32_t period = 0;
  std::vector<std::string> capture, playback;
};

ServerInfo read_server(jack_client_t* c) {
  return {jack_get_sample_rate(c), jack_get_buffer_size(c), physical_ports(c, Direction::Input),
          physical_ports(c, Direction::Output)};
}

std::string no_ports(Direction dir) {
  return dir == Direction::Input ? "the device has no inputs" : "the device has no outputs";
}

// One stream's share of the client.
struct Core {
  Direction dir = Direction::Output;
  std::uint16_t channels = 0;
  std::vector<jack_port_t*> ports;
  std::vector<std::string> short_names;
  std::vector<float> samples;  // interleaved, kMaxFrames frames
  InputCallback in;
  OutputCallback out;
  detail::CallbackGate gate;
  detail::ErrorSink errors;
  std::atomic<bool> playing{false};
  std::atomic<bool> gone{false};     // DeviceGone delivered
  std::atomic<bool> retired{false};  // its stream is gone; its ports stay, quiet
};

}  // namespace

class JackClient;

// What a running client knows of its server, readable without a share of the client (whose
// last share must go on the JACK thread).
struct ServerLook {
  std::uint32_t rate = 0;
  std::atomic<std::uint32_t> period{0};
  std::vector<std::string> capture, playback;
  ServerInfo info() const { return {rate, period.load(), capture, playback}; }
};

struct Running {
  std::weak_ptr<JackClient> client;
  std::shared_ptr<const ServerLook> look;
};

// What the host's devices share: the one client per server while streams of it live, the
// connections each of our ports had when its stream closed, so that a reopen keeps a user's
// own routing, and how long they wait for libjack.
struct JackHost::State : std::enable_shared_from_this<JackHost::State> {
  std::mutex mutex;
  std::map<std::string, Running> clients;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> connections;
  std::chrono::milliseconds limit{5000};
  std::function<void(const std::string&)> warn;
  // The closes of streams dropped from their own callbacks, ended when the host goes.
  rt::OwnThreads closes;

  // The server as our running client of it sees it, if there is one.
  std::optional<ServerInfo> running(const std::string& server) {
    std::lock_guard lock(mutex);
    if (auto it = clients.find(server); it != clients.end() && !it->second.client.expired())
      return it->second.look->info();
    return std::nullopt;
  }

  // Runs `job` on the JACK thread within the limit; the first caller to find libjack stuck
  // says so.
  template <class T>
  std::optional<T> ask(std::function<T()> job, std::function<void(T&)> undo = {}) {
    auto reply = detail::JackThread::instance().ask<T>(limit, std::move(job), std::move(undo));
    told(reply.answer);
    return std::move(reply.value);
  }
  void leave(std::function<void()> job) {
    told(detail::JackThread::instance().leave(limit, std::move(job)));
  }
  void told(detail::Answer answer) const {
    if (answer == detail::Answer::Overran && warn) warn(detail::no_answer_warning(limit));
  }
};

// The console's client of one server. Its callbacks only touch atomics and post a semaphore:
// errors reach the streams from a thread of its own, never from the server's threads. It is
// made, changed and destroyed on the JACK thread only, under the JACK gate; once libjack has
// freed it (`freed()`) it is never called again, and it counts as lost.
class JackClient {
 public:
  JackClient(jack_client_t* c, std::string server, std::weak_ptr<JackHost::State> host)
      : c_(c), server_(std::move(server)), host_(std::move(host)), made_(detail::jack_cleanups()) {
    sem_init(&wake_, 0, 0);
    ServerInfo info = read_server(c_);
    look_->rate = info.rate;
    look_->period.store(info.period);
    look_->capture = std::move(info.capture);
    look_->playback = std::move(info.playback);
    jack_set_process_callback(c_, jack_callback<&JackClient::process>, this);
    jack_set_buffer_size_callback(c_, jack_callback<&JackClient::on_buffer_size>, this);
    jack_set_xrun_callback(c_, jack_callback<&JackClient::on_xrun>, this);
    jack_set_port_registration_callback(c_, jack_callback<&JackClient::on_port>, this);
    jack_set_client_registration_callback(c_, jack_callback<&JackClient::on_client>, this);
    jack_on_info_shutdown(c_, jack_callback<&JackClient::on_shutdown>, this);
    events_ = std::thread([this] { run_events(); });
    std::lock_guard lock(g_clients_mutex);
    g_clients.push_back(this);
  }

  ~JackClient() {
    {
      std::lock_guard lock(g_clients_mutex);
      std::erase(g_clients, this);
    }
    quit_.store(true);
    sem_post(&wake_);
    events_.join();
    if (!freed()) {
      if (active_) jack_deactivate(c_);
      jack_client_close(c_);
    }
    sem_destroy(&wake_);
  }

  // libjack freed every client it had: each of ours is lost, and its events thread says so.
  static void all_freed() {
    std::lock_guard lock(g_clients_mutex);
    for (JackClient* c : g_clients) {
      c->lost_.store(true);
      sem_post(&c->wake_);
    }
  }

  const std::string& server() const { return server_; }
  std::uint32_t rate() const { return look_->rate; }
  std::uint32_t period() const { return look_->period.load(); }
  std::shared_ptr<const ServerLook> look() const { return look_; }
  const std::vector<std::string>& physical(Direction dir) const {
    return dir == Direction::Input ? look_->capture : look_->playback;
  }

  // A stream's ports: those an earlier stream of the direction left, then new ones as needed;
  // fails when the direction is taken.
  Result<std::shared_ptr<Core>> add(Direction dir, std::uint16_t channels) {
    std::lock_guard lock(mutex_);
    if (gone_now()) return tl::unexpected(server_ + ": the JACK server stopped");
    const std::size_t s = dir == Direction::Input ? kIn : kOut;
    const Core* left = slot_[s].load();
    if (left && !left->retired.load())
      return tl::unexpected(server_ + ": the device's " +
                            (dir == Direction::Input ? "inputs" : "outputs") + " are in use");
    auto core = std::make_shared<Core>();
    core->dir = dir;
    core->channels = channels;
    core->samples.assign(std::size_t{kMaxFrames} * channels, 0.0f);
    if (left) {
      core->ports = left->ports;
      core->short_names = left->short_names;
    }
    std::optional<std::string> failed;
    for (std::size_t i = core->ports.size(); i < channels; ++i) {
      const std::string name = (dir == Direction::Input ? "in_" : "out_") + std::to_string(i + 1);
      jack_port_t* p =
          jack_port_register(c_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                             dir == Direction::Input ? JackPortIsInput : JackPortIsOutput, 0);
      if (!p) {
        failed = server_ + ": cannot register port " + name;
        break;
      }
      core->ports.push_back(p);
      core->short_names.push_back(name);
    }
    // What was registered stays, quiet, for the next stream.
    if (failed) core->retired.store(true);
    cores_.push_back(core);
    slot_[s].store(core.get(), std::memory_order_release);
    if (failed) return tl::unexpected(std::move(*failed));
    return core;
  }

  // Activates the client and connects the core's ports; its owner then lets it play.
  Result<void> start(Core& core) {
    std::lock_guard lock(mutex_);
    if (gone_now()) return tl::unexpected(server_ + ": the JACK server stopped");
    if (!active_) {
      if (jack_activate(c_) != 0) return tl::unexpected(server_ + ": cannot activate the client");
      active_ = true;
    }
    connect(core);
    return {};
  }

  // After the core's gate is closed: its ports are disconnected, their connections
  // remembered for the next stream, and kept, quiet, until the client closes. libjack's
  // notification thread walks the client's port list unguarded while it works out latencies,
  // so a port unregistered on an open client can crash it; a close stops that thread first.
  void remove(Core& core) {
    std::lock_guard lock(mutex_);
    auto host = host_.lock();
    for (std::size_t i = 0; i < core.ports.size() && !gone_now(); ++i) {
      if (host && i < core.channels && core.playing.load()) {
        std::lock_guard hl(host->mutex);
        host->connections[{server_, core.short_names[i]}] =
            take_names(jack_port_get_all_connections(c_, core.ports[i]));
      }
      jack_port_disconnect(c_, core.ports[i]);
    }
    core.retired.store(true, std::memory_order_release);
  }

 private:
  static inline std::mutex g_clients_mutex;
  static inline std::vector<JackClient*> g_clients;  // alive, under g_clients_mutex

  // libjack freed this client: a clean-up came after it was made.
  bool freed() const { return detail::jack_cleanups() != made_; }
  // Its server stopped, or libjack freed it: no more calls but the close, if that.
  bool gone_now() const { return lost_.load() || freed(); }

  // A port's remembered connections, else the physical port of its channel.
  void connect(Core& core) {
    auto host = host_.lock();
    const auto& phys = physical(core.dir);
    const std::string self = jack_get_client_name(c_);
    for (std::size_t i = 0; i < core.channels; ++i) {
      std::vector<std::string> to;
      bool remembered = false;
      if (host) {
        std::lock_guard hl(host->mutex);
        if (auto it = host->connections.find({server_, core.short_names[i]});
            it != host->connections.end()) {
          to = it->second;
          remembered = true;
        }
      }
      if (!remembered && i < phys.size()) to.push_back(phys[i]);
      const std::string mine = self + ":" + core.short_names[i];
      for (const auto& other : to) {
        if (core.dir == Direction::Input)
          jack_connect(c_, other.c_str(), mine.c_str());
        else
          jack_connect(c_, mine.c_str(), other.c_str());
      }
    }
  }

  static int process(jack_nframes_t n, void* arg) {
    auto& self = *static_cast<JackClient*>(arg);
    const JackCycleOrder order;
    rt::set_role(rt::Role::Audio);  // the server's thread, which this client never starts
    if (n > kMaxFrames) return 0;
    // The cycle began this long ago by the server's clock (a timed backend's cycle times may
    // lag the wall clock, so only the difference is used, within one period).
    const std::uint64_t callback_ns = MonotonicWaitClock::instance().now_ns();
    const std::uint64_t rate =
        std::max<std::uint32_t>(self.look_->rate, 1);
    const auto frames_ns = [rate](std::uint64_t f) { return f * 1'000'000'000ull / rate; };
    const std::uint64_t period_ns = frames_ns(n);
    std::uint64_t since_ns = 0;
    jack_nframes_t frame = 0;
    jack_time_t cycle_us = 0, next_us = 0;
    float period_us = 0;
    if (jack_get_cycle_times(self.c_, &frame, &cycle_us, &next_us, &period_us) == 0) {
      const jack_time_t now_us = jack_get_time();
      if (now_us > cycle_us) since_ns = std::min<std::uint64_t>((now_us - cycle_us) * 1000, period_ns);
    }
    const std::uint64_t cycle_ns = callback_ns > since_ns ? callback_ns - since_ns : 0;
    if (Core* in = self.slot_[kIn].load(std::memory_order_acquire);
        in && !in->retired.load(std::memory_order_acquire) &&
        in->playing.load(std::memory_order_acquire) && in->gate.enter()) {
      const std::size_t ch = in->channels;
      for (std::size_t c = 0; c < ch; ++c) {
        const auto* buf = static_cast<const float*>(jack_port_get_buffer(in->ports[c], n));
        for (std::size_t f = 0; f < n; ++f) in->samples[f * ch + c] = buf[f];
      }
      jack_latency_range_t lat{};
      jack_port_get_latency_range(in->ports[0], JackCaptureLatency, &lat);
      const std::uint64_t late = frames_ns(lat.max);
      const InputInfo info{callback_ns, cycle_ns > late ? cycle_ns - late : 0, n};
      in->in(std::span<const std::byte>(reinterpret_cast<const std::byte*>(in->samples.data()),
                                        std::size_t{n} * ch * sizeof(float)),
             info);
      in->gate.leave();
    }
    if (Core* out = self.slot_[kOut].load(std::memory_order_acquire)) {
      const bool live = !out->retired.load(std::memory_order_acquire) &&
                        out->playing.load(std::memory_order_acquire) && out->gate.enter();
      const std::size_t ch = live ? out->channels : 0;
      if (live) {
        jack_latency_range_t lat{};
        jack_port_get_latency_range(out->ports[0], JackPlaybackLatency, &lat);
        const OutputInfo info{callback_ns, cycle_ns + period_ns + frames_ns(lat.max), n};
        out->out(std::span<std::byte>(reinterpret_cast<std::byte*>(out->samples.data()),
                                      std::size_t{n} * ch * sizeof(float)),
                 info);
        for (std::size_t c = 0; c < ch; ++c) {
          auto* buf = static_cast<float*>(jack_port_get_buffer(out->ports[c], n));
          for (std::size_t f = 0; f < n; ++f) buf[f] = out->samples[f * ch + c];
        }
        out->gate.leave();
      }
      // A port keeps what was last written to it: those no stream plays are silenced.
      for (std::size_t c = ch; c < out->ports.size(); ++c)
        std::memset(jack_port_get_buffer(out->ports[c], n), 0, std::size_t{n} * sizeof(float));
    }
    return 0;
  }

  static int on_buffer_size(jack_nframes_t n, void* arg) {
    static_cast<JackClient*>(arg)->look_->period.store(n);
    return 0;
  }
  static int on_xrun(void* arg) {
    auto& self = *static_cast<JackClient*>(arg);
    self.xruns_.fetch_add(1);
    sem_post(&self.wake_);
    return 0;
  }
  static void on_port(jack_port_id_t, int registered, void* arg) {
    auto& self = *static_cast<JackClient*>(arg);
    if (registered) return;
    self.ports_left_.store(true);
    sem_post(&self.wake_);
  }
  // A client that closes takes its ports along (a bridge's physical ports); the port notices
  // alone missed them, so a client's going is checked as a port's is.
  static void on_client(const char*, int registered, void* arg) {
    auto& self = *static_cast<JackClient*>(arg);
    if (registered) return;
    self.ports_left_.store(true);
    sem_post(&self.wake_);
  }
  static void on_shutdown(jack_status_t, const char*, void* arg) {
    auto& self = *static_cast<JackClient*>(arg);
    self.lost_.store(true);
    sem_post(&self.wake_);
  }

  // The cores that may get errors now; under mutex_.
  std::vector<std::shared_ptr<Core>> live() {
    std::vector<std::shared_ptr<Core>> out;
    for (auto& c : cores_)
      if (slot_[c->dir == Direction::Input ? kIn : kOut].load() == c.get() && !c->retired.load())
        out.push_back(c);
    return out;
  }

  void gone(Core& core, const std::string& why) {
    if (core.gone.exchange(true)) return;
    core.errors.deliver(StreamError{ErrorKind::DeviceGone, why});
  }

  void run_events() {
    rt::name_thread("jack events");
    bool lost_told = false;
    while (true) {
      while (sem_wait(&wake_) != 0) {
      }
      if (quit_.load()) return;
      std::vector<std::shared_ptr<Core>> cores;
      {
        std::lock_guard lock(mutex_);
        cores = live();
      }
      if (lost_.load() && !lost_told) {
        lost_told = true;
        for (auto& c : cores) gone(*c, "JACK server " + server_ + " stopped");
        continue;
      }
      // One dropout per xrun, on the output stream when there is one.
      if (const std::uint64_t n = xruns_.exchange(0); n && !cores.empty()) {
        Core* to = cores.front().get();
        for (auto& c : cores)
          if (c->dir == Direction::Output) to = c.get();
        for (std::uint64_t i = 0; i < n; ++i) to->errors.deliver(StreamError{ErrorKind::Overload, {}});
      }
      if (ports_left_.exchange(false) && !gone_now()) {
        // Asked under the gate, like every call of the client (the JACK thread may hold it
        // while it closes this client, and then it asks this thread to quit); told without it,
        // as a stream dropped on the error waits for the JACK thread.
        std::vector<std::pair<Core*, std::string>> went;
        {
          std::unique_lock gate(detail::jack_gate(), std::defer_lock);
          while (!gate.try_lock_for(std::chrono::milliseconds(20)))
            if (quit_.load()) return;
          for (auto& c : cores) {
            const auto& phys = physical(c->dir);
            for (std::size_t i = 0; i < c->channels && i < phys.size() && !gone_now(); ++i)
              if (!jack_port_by_name(c_, phys[i].c_str())) {
                went.emplace_back(c.get(), phys[i]);
                break;
              }
          }
        }
        for (auto& [c, port] : went) gone(*c, "JACK port " + port + " went away");
      }
    }
  }

  jack_client_t* c_;
  const std::string server_;
  const std::weak_ptr<JackHost::State> host_;
  const std::shared_ptr<ServerLook> look_ = std::make_shared<ServerLook>();
  std::atomic<std::uint64_t> xruns_{0};
  std::atomic<bool> lost_{false}, ports_left_{false}, quit_{false};
  sem_t wake_;
  std::mutex mutex_;  // port and slot changes, off the process thread
  bool active_ = false;
  std::atomic<Core*> slot_[2] = {nullptr, nullptr};
  std::vector<std::shared_ptr<Core>> cores_;  // every core made, kept until the client closes
  const std::uint64_t made_;                   // detail::jack_cleanups() when it was made
  std::thread events_;
};

namespace {

// libjack announces its clean-up before it frees the clients; nothing else of its errors is
// read.
void on_error(const char* message) {
  if (!message || !std::strstr(message, "Jack server was closed but clients are still allocated"))
    return;
  detail::count_jack_cleanup();
  JackClient::all_freed();
}

std::string no_answer(const std::string& server) {
  return "JACK server " + server + " does not answer";
}

class JackStream final : public Stream {
 public:
  JackStream(std::shared_ptr<JackClient> client, std::shared_ptr<Core> core,
             std::shared_ptr<JackHost::State> state)
      : client_(std::move(client)), core_(std::move(core)), state_(std::move(state)) {}
  ~JackStream() override {
    if (core_->gate.close_and_wait()) {
      finish(std::move(client_), std::move(core_), std::move(state_));
    } else {
      // Dropped from its own callback: the rest waits for that callback on a thread the host
      // keeps.
      JackHost::State& host = *state_;
      host.closes.start(
          [cl = std::move(client_), c = std::move(core_), st = std::move(state_)]() mutable {
            c->gate.close_and_wait();
            finish(std::move(cl), std::move(c), st);
          });
    }
  }
  Result<void> play() override {
    auto started = state_->ask<Result<void>>([cl = client_, c = core_] { return cl->start(*c); });
    if (!started) return tl::unexpected(no_answer(client_->server()));
    if (*started) core_->playing.store(true, std::memory_order_release);
    return *started;
  }
  std::optional<std::uint32_t> buffer_size() const override { return client_->period(); }

 private:
  // The callbacks go on this thread; the ports and, with the last stream, the client on the
  // JACK thread (within the limit, or whenever libjack answers again).
  static void finish(std::shared_ptr<JackClient> client, std::shared_ptr<Core> core,
                     const std::shared_ptr<JackHost::State>& state) {
    core->errors.clear();
    InputCallback in;
    OutputCallback out;
    in.swap(core->in);
    out.swap(core->out);
    state->leave([cl = std::move(client), c = std::move(core)]() mutable {
      cl->remove(*c);
      c.reset();
      cl.reset();
    });
  }
  std::shared_ptr<JackClient> client_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<JackHost::State> state_;
};

class JackDevice final : public Device {
 public:
  JackDevice(std::string server, ServerInfo info, std::string client_name,
             std::shared_ptr<JackHost::State> state)
      : server_(std::move(server)),
        info_(std::move(info)),
        client_name_(std::move(client_name)),
        state_(std::move(state)) {}

  std::string_view host_name() const override { return "jack"; }
  std::string uid() const override { return server_; }
  std::string name() const override { return "JACK " + server_; }

  Result<std::vector<ConfigRange>> configs(Direction dir) override {
    const ServerInfo now = current();
    const auto& ports = dir == Direction::Input ? now.capture : now.playback;
    std::vector<ConfigRange> out;
    if (ports.empty() || ports.size() > 65535) return out;
    out.push_back(ConfigRange{static_cast<std::uint16_t>(ports.size()), now.rate, now.rate,
                              FrameRange{now.period, now.period}, SampleFormat::F32});
    return out;
  }

  Result<SupportedConfig> default_config(Direction dir) override {
    auto ranges = configs(dir);
    if (!ranges) return tl::unexpected(std::move(ranges.error()));
    if (ranges->empty()) return tl::unexpected(no_ports(dir));
    const auto& r = ranges->front();
    return SupportedConfig{r.channels, r.min_rate, r.buffer, r.format};
  }

 protected:
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, SampleFormat format,
                                             InputCallback data, ErrorCallback error) override {
    return open(Direction::Input, config, format, std::move(data), nullptr, std::move(error));
  }
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, SampleFormat format,
                                              OutputCallback data, ErrorCallback error) override {
    return open(Direction::Output, config, format, nullptr, std::move(data), std::move(error));
  }

 private:
  // The running client's view when a stream of ours holds one, else what the listing read.
  ServerInfo current() { return state_->running(server_).value_or(info_); }

  // On the JACK thread: the running client of the server, else a new one.
  static Result<std::shared_ptr<JackClient>> client(JackHost::State& state,
                                                    const std::string& server,
                                                    const std::string& client_name) {
    {
      std::lock_guard lock(state.mutex);
      if (auto c = state.clients[server].client.lock()) return c;
    }
    jack_client_t* c = open_client(client_name, server);
    if (!c) return tl::unexpected("JACK server " + server + " is not running");
    // The host's weak share is how the State reaches it; the State lives as long as any job.
    auto made = std::make_shared<JackClient>(c, server, state.weak_from_this());
    std::lock_guard lock(state.mutex);
    state.clients[server] = Running{made, made->look()};
    return made;
  }

  struct Opened {
    std::shared_ptr<JackClient> client;
    std::shared_ptr<Core> core;
  };

  // On the JACK thread: the stream's ports on the server's client, once its configuration
  // is the server's.
  static Result<Opened> open_ports(JackHost::State& state, const std::string& server,
                                   const std::string& client_name, Direction dir,
                                   const StreamConfig& config) {
    auto c = client(state, server, client_name);
    if (!c) return tl::unexpected(std::move(c.error()));
    auto& cl = **c;
    const auto& phys = cl.physical(dir);
    if (phys.empty()) return tl::unexpected(no_ports(dir));
    if (config.channels > phys.size())
      return tl::unexpected(std::to_string(config.channels) + " channels are not supported");
    if (config.rate != cl.rate())
      return tl::unexpected("sample rate " + std::to_string(config.rate) + " Hz is not supported");
    if (config.buffer.fixed && *config.buffer.fixed != cl.period())
      return tl::unexpected("buffer size " + std::to_string(*config.buffer.fixed) +
                            " is not supported");
    auto core = cl.add(dir, config.channels);
    if (!core) return tl::unexpected(std::move(core.error()));
    return Opened{std::move(*c), std::move(*core)};
  }

  Result<std::unique_ptr<Stream>> open(Direction dir, const StreamConfig& config,
                                       SampleFormat format, InputCallback in, OutputCallback out,
                                       ErrorCallback error) {
    if (format != SampleFormat::F32)
      return tl::unexpected("sample format " + std::string(format_name(format)) +
                            " is not supported");
    // An open that comes back after its caller gave up takes its ports away again.
    auto opened = state_->ask<Result<Opened>>(
        [st = state_, server = server_, name = client_name_, dir, config] {
          return open_ports(*st, server, name, dir, config);
        },
        [](Result<Opened>& late) {
          if (!late) return;
          late->client->remove(*late->core);
          late = tl::unexpected(std::string());
        });
    if (!opened) return tl::unexpected(no_answer(server_));
    if (!*opened) return tl::unexpected(std::move(opened->error()));
    auto& [client, core] = **opened;
    core->in = std::move(in);
    core->out = std::move(out);
    core->errors.set(std::move(error));
    return std::unique_ptr<Stream>(
        std::make_unique<JackStream>(std::move(client), std::move(core), state_));
  }

  std::string server_;
  ServerInfo info_;
  std::string client_name_;
  std::shared_ptr<JackHost::State> state_;
};

}  // namespace

std::string jack_default_server() {
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  return env && *env ? std::string(env) : std::string("default");
}

// libjack prints its own diagnostics to stderr; the layer reports errors as values instead.
void quiet_libjack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(jack_callback<&on_error>);
    jack_set_info_function(&quiet);
  });
}

std::vector<std::string> jack_server_names(const JackHostOptions& options) {
  std::vector<std::string> out;
  const auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (const auto& n : options.servers) add(n);
  if (options.find) add(jack_default_server());
  return out;
}

JackHost::JackHost(JackHostOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  state_->limit = options_.answer_limit;
  state_->warn = options_.warn;
  quiet_libjack();
}

JackHost::~JackHost() {
  if (const std::size_t left = state_->closes.end_within(state_->limit); left != 0 && state_->warn)
    state_->warn(std::to_string(left) + " JACK stream close(s) still running as the host goes");
}

namespace {

// What a server says now: through our running client when there is one, else through a
// client opened for the question on the JACK thread. None when it is not running or libjack
// does not answer.
std::optional<ServerInfo> ask_server(JackHost::State& state, const std::string& server,
                                     const std::string& client_name) {
  if (auto running = state.running(server)) return running;
  if (!server_socket(server)) return std::nullopt;
  auto info = state.ask<std::optional<ServerInfo>>([server, name = client_name + "-list"] {
    jack_client_t* c = open_client(name, server);
    if (!c) return std::optional<ServerInfo>();
    ServerInfo read = read_server(c);
    jack_client_close(c);
    return std::optional<ServerInfo>(std::move(read));
  });
  if (!info) return std::nullopt;
  return std::move(*info);
}

}  // namespace

Result<std::vector<std::shared_ptr<Device>>> JackHost::devices() {
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& server : jack_server_names(options_))
    if (auto info = ask_server(*state_, server, options_.client_name))
      out.push_back(
          std::make_shared<JackDevice>(server, std::move(*info), options_.client_name, state_));
  return out;
}

std::shared_ptr<Device> JackHost::device(std::string_view uid) {
  const std::string server(uid);
  auto info = ask_server(*state_, server, options_.client_name);
  if (!info) return nullptr;
  return std::make_shared<JackDevice>(server, std::move(*info), options_.client_name, state_);
}

std::shared_ptr<Device> JackHost::default_device(Direction dir) {
  auto d = device(jack_default_server());
  if (!d) return nullptr;
  auto ranges = d->configs(dir);
  return ranges && !ranges->empty() ? d : nullptr;
}


}  // namespace audio_io
