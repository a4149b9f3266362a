/*
 * Simulates audio devices whose inputs come from generated signals, WAV files or looped-back
 * outputs, and whose outputs go to a capture ring, a WAV file or a meter. Opening a stream
 * registers a Core with its device; play() starts a time grid shared by the device's streams, and
 * run_cycle() then serves one block, inputs before outputs. Cycles are driven by a manual
 * scheduler through next_due() and tick(), or by the device's own thread, which a socket client
 * may step. list_mutex_ guards the streams and the grid, io_mutex_ the signal state, hook_mutex_
 * the injected failures.
 */
#include "platform/audio/virtual_host.hpp"

#include <poll.h>
#include <sndfile.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "platform/audio/format.hpp"
#include "platform/audio/gate.hpp"
#include "platform/audio/promote.hpp"
#include "platform/rt/role.hpp"

namespace audio_io {

namespace detail {
// The mutex guards all the fields. Devices refer to this state weakly, so one that outlives its
// host does not keep the host's other devices alive.
struct VirtualHostState {
  std::mutex mutex;
  std::vector<std::shared_ptr<VirtualDevice>> devices;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
  std::optional<std::string> fail_listing;

  // The caller must hold the mutex. Returns null when no device has the uid; add() keeps uids
  // unique, so the first match is the only one.
  std::shared_ptr<VirtualDevice> find(std::string_view uid) {
    for (auto& d : devices)
      if (d->uid() == uid) return d;
    return nullptr;
  }
};
}  // namespace detail

// Runs from -1.0 up to just below 1.0 and wraps after 65536 frames. At frame 0, channel 0 gives
// -1.0, channel 1 gives -0.5 and channel 2 gives 0.0.
double ramp_value(std::uint64_t frame, std::uint16_t channel) {
  // A 16-bit counter, each channel a quarter turn on, scaled so that every step is one I16 step.
  const std::uint64_t v = (frame + std::uint64_t{channel} * 16384u) & 0xFFFFu;
  return static_cast<double>(v) / 32768.0 - 1.0;
}

namespace {

// Owns the handle. Copying is deleted because two owners would close it twice; close() clears the
// pointer, so it may be called again.
struct SndFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  SndFile() = default;
  SndFile(const SndFile&) = delete;
  SndFile& operator=(const SndFile&) = delete;
  ~SndFile() { close(); }
  void close() {
    if (file) sf_close(file);
    file = nullptr;
  }
};

// Subtraction that stops at 0, since an unsigned result would otherwise wrap to a huge time.
std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

}  // namespace

// One stream's share of the device, owned jointly by its VirtualStream and the device's cores_
// list. A cycle takes a further share, so a core outlives a drop that happens while the cycle
// runs.
struct VirtualDevice::Core {
  Direction dir = Direction::Output;
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  detail::CallbackGate gate;
  InputCallback in;
  OutputCallback out;
  detail::ErrorSink errors;
  // Set by start(). It is not cleared afterwards: a dropped stream leaves the cycles by being
  // erased from cores_.
  std::atomic<bool> playing{false};
  std::vector<std::byte> bytes;
  std::vector<double> samples;
};

// Sources, sinks and the loopback ring of one device.
struct VirtualDevice::Io {
  // source
  std::uint64_t noise_state = 0;
  SndFile wav_in;
  // Set at the end of a file that does not loop; from then on the source gives silence without
  // reading again.
  bool wav_in_done = false;
  std::vector<double> wav_frame;
  std::weak_ptr<VirtualDevice> loop_from;  // another device
  bool loop_self = false;
  // sinks
  std::vector<double> capture;  // ring of frames × outputs
  std::size_t capture_at = 0;   // next frame slot
  std::uint64_t captured_total = 0;
  SndFile wav_out;
  bool wav_out_begun = false;  // the file was made by an earlier stream of this device
  std::vector<double> peak, sumsq;
  std::uint64_t metered = 0;
  // what the outputs played, for loopback sources
  std::vector<double> ring;
  // ring_read is the slot of the oldest unread frame and ring_fill the number of unread frames,
  // both in frames, not samples.
  std::size_t ring_read = 0, ring_fill = 0;
};

class VirtualStream final : public Stream {
 public:
  VirtualStream(std::shared_ptr<VirtualDevice> dev, std::shared_ptr<VirtualDevice::Core> core)
      : dev_(std::move(dev)), core_(std::move(core)) {}
  ~VirtualStream() override {
    // The gate closes before the core is detached, so no new callback can begin during the
    // teardown. Without a completed wait the callbacks are left in the core, where a running one
    // may still be in use.
    const bool waited = core_->gate.close_and_wait();
    core_->errors.clear();
    dev_->detach(core_);
    if (waited) {
      // The callbacks die here, on the dropping thread, not on the device's.
      InputCallback in;
      OutputCallback out;
      in.swap(core_->in);
      out.swap(core_->out);
    }
  }
  Result<void> play() override {
    if (dev_->gone()) return tl::unexpected(std::string(kind_text(ErrorKind::DeviceGone)));
    dev_->start(core_);
    return {};
  }
  // The lock is for asked_frames_, which the first stream's opening writes. An override, when not
  // 0, wins, as it does in run_cycle().
  std::optional<std::uint32_t> buffer_size() const override {
    std::lock_guard lock(dev_->list_mutex_);
    const std::uint32_t o = dev_->cycle_override_.load();
    return o ? o : dev_->asked_frames_;
  }
  bool realtime() const override { return dev_->realtime_.load(); }

 private:
  std::shared_ptr<VirtualDevice> dev_;
  std::shared_ptr<VirtualDevice::Core> core_;
};

// ----- device -----

VirtualDevice::VirtualDevice(std::string host_name, std::shared_ptr<ManualScheduler> scheduler,
                             std::weak_ptr<detail::VirtualHostState> host, VirtualDeviceDesc desc)
    : host_name_(std::move(host_name)),
      scheduler_(std::move(scheduler)),
      host_(std::move(host)),
      desc_(std::move(desc)),
      io_(std::make_unique<Io>()) {
  io_->noise_state = 0;
  if (const auto* n = std::get_if<source::Noise>(&desc_.source)) io_->noise_state = n->seed;
  const std::size_t outs = desc_.outputs;
  io_->peak.assign(outs, 0.0);
  io_->sumsq.assign(outs, 0.0);
  if (const auto* c = std::get_if<sink::Capture>(&desc_.sink))
    io_->capture.assign(std::size_t{c->frames} * outs, 0.0);
  // The ring holds four of the largest blocks. With no buffer range and two outputs that is 4 ×
  // 8192 = 32768 frames, or 65536 samples.
  const std::size_t max_frames = std::max<std::size_t>(desc_.buffer ? desc_.buffer->max : 0, 8192);
  io_->ring.assign(4 * max_frames * std::max<std::size_t>(outs, 1), 0.0);
  // Matches the limit of 8 streams in admit(), so collecting the streams for a cycle does not
  // allocate on the audio thread.
  scratch_.reserve(8);
  if (!desc_.steps.empty()) step_wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// shutdown_ is set under list_mutex_ so that the device thread cannot miss it between its test and
// its wait. That thread may be waiting on the condition variable or in poll(), hence the two
// wake-ups before the join.
VirtualDevice::~VirtualDevice() {
  {
    std::lock_guard lock(list_mutex_);
    shutdown_ = true;
  }
  thread_cv_.notify_all();
  wake_stepped_thread();
  bool joined = true;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      joined = false;
    } else {
      thread_.join();
    }
  }
  // A detached thread still holds the stepper's fds; the process ends with it.
  if (!joined) return;
  if (step_client_ >= 0) ::close(step_client_);
  // Only a device that did listen removes the socket file, so a path it failed to bind is left
  // alone.
  if (step_listen_ >= 0) {
    ::close(step_listen_);
    ::unlink(desc_.steps.c_str());
  }
  if (step_wake_ >= 0) ::close(step_wake_);
}

std::string_view VirtualDevice::host_name() const {
  return host_name_;
}

// An injected listing failure comes first, then an unplugged device. A direction without channels
// gives an empty list; otherwise there is one range per format, so two formats give two ranges
// that differ only in the format.
Result<std::vector<ConfigRange>> VirtualDevice::configs(Direction dir) {
  {
    std::lock_guard lock(hook_mutex_);
    if (fail_listing_) return tl::unexpected(*fail_listing_);
  }
  if (gone_) return tl::unexpected(std::string(kind_text(ErrorKind::DeviceGone)));
  std::vector<ConfigRange> out;
  const std::uint16_t ch = dir == Direction::Input ? desc_.inputs : desc_.outputs;
  if (ch == 0) return out;
  for (auto f : desc_.formats) out.push_back({ch, desc_.min_rate, desc_.max_rate, desc_.buffer, f});
  return out;
}

Result<SupportedConfig> VirtualDevice::default_config(Direction dir) {
  {
    std::lock_guard lock(hook_mutex_);
    if (fail_listing_) return tl::unexpected(*fail_listing_);
    if (fail_default_) return tl::unexpected(*fail_default_);
  }
  const std::uint16_t ch = dir == Direction::Input ? desc_.inputs : desc_.outputs;
  // Unlike configs(), which returns an empty list here, a missing direction is an error, because
  // there is no configuration to return.
  if (ch == 0 || desc_.formats.empty())
    return tl::unexpected(std::string(dir == Direction::Input ? "the device has no inputs"
                                                              : "the device has no outputs"));
  return SupportedConfig{ch, desc_.rate, desc_.buffer, desc_.formats.front()};
}

// The text is what later opens fail with; an empty optional lets them through again. The other
// fail_ setters work the same way.
void VirtualDevice::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(hook_mutex_);
  fail_open_ = std::move(text);
}

// Turning it off releases the opens that admit() holds. The notification comes after the unlock,
// so a woken thread can take the mutex at once.
void VirtualDevice::hang_open(bool on) {
  {
    std::lock_guard lock(hook_mutex_);
    hang_ = on;
  }
  hook_cv_.notify_all();
}

std::size_t VirtualDevice::hung_opens() const {
  std::lock_guard lock(hook_mutex_);
  return hung_;
}

// Shares hook_cv_ with the held opens themselves: admit() raises the count and notifies before it
// starts waiting. With n = 0 this returns at once.
void VirtualDevice::wait_for_hung_opens(std::size_t n) const {
  std::unique_lock lock(hook_mutex_);
  hook_cv_.wait(lock, [&] { return hung_ >= n; });
}

void VirtualDevice::fail_config_listing(std::optional<std::string> text) {
  std::lock_guard lock(hook_mutex_);
  fail_listing_ = std::move(text);
}

void VirtualDevice::fail_default_config(std::optional<std::string> text) {
  std::lock_guard lock(hook_mutex_);
  fail_default_ = std::move(text);
}

// Cycles go on being timed and counted while this is set; only the sources, callbacks and sinks
// are skipped.
void VirtualDevice::stop_callbacks(bool on) {
  stopped_.store(on);
}

// Goes through a copy of the list, so the error callbacks run without list_mutex_ and may call
// back into the device.
void VirtualDevice::raise(ErrorKind kind, std::optional<std::string> message) {
  for (auto& c : live_cores()) c->errors.deliver(StreamError{kind, message});
}

// Takes effect at the next cycle; 0 returns to the size the first stream asked for.
void VirtualDevice::set_cycle_frames(std::uint32_t frames) {
  cycle_override_.store(frames);
}

// Shifts add up, so two calls with 1'000'000 move the reported playback time by 2 ms. Neither the
// grid nor the samples change.
void VirtualDevice::jump_playback(std::int64_t ns) {
  playback_shift_.fetch_add(ns);
}

// Makes the next manual cycle late_ns late and runs the ones owed by then spacing_ns apart. It is
// picked up by next_due(), so it has no effect on a device with the thread clock.
void VirtualDevice::wake_late(std::uint64_t late_ns, std::uint64_t spacing_ns) {
  std::lock_guard lock(list_mutex_);
  late_.emplace(late_ns, spacing_ns);
}

std::vector<std::shared_ptr<VirtualDevice::Core>> VirtualDevice::live_cores() const {
  std::lock_guard lock(list_mutex_);
  return cores_;
}

// gone_ is set before the errors go out, so an error callback that tries to play or open again is
// already refused. The wake-up gets a stepped thread out of poll(), which has no time limit while
// a client is connected.
void VirtualDevice::mark_gone() {
  gone_.store(true);
  for (auto& c : live_cores())
    c->errors.deliver(StreamError{ErrorKind::DeviceGone, std::string("device unplugged")});
  thread_cv_.notify_all();
  wake_stepped_thread();
}

// An eventfd adds up its writes, so several wakes before the thread reads become one. A wake sent
// before the thread reaches poll() is kept too.
void VirtualDevice::wake_stepped_thread() {
  if (step_wake_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(step_wake_, &one, sizeof one);
}

// Returns an error text, or nothing on success. admit() calls this with hook_mutex_ held, so two
// opens cannot both bind; once the socket exists, later calls return at once.
std::optional<std::string> VirtualDevice::listen_for_steps() {
  if (desc_.steps.empty() || step_listen_ >= 0) return std::nullopt;
  const std::string& path = desc_.steps;
  const auto failed = [&](int e) {
    return "cannot listen for steps at " + path + ": " + std::strerror(e);
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
  // are the longest that fit.
  if (path.size() >= sizeof addr.sun_path) return "the steps path is too long: " + path;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (step_wake_ < 0) return failed(EMFILE);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(errno);
  // A socket an earlier run left behind; any other file there stays and fails the bind.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    return failed(e);
  }
  step_listen_ = fd;
  return std::nullopt;
}

// Waits for whatever releases the next cycle. Without a client the clock decides and Due comes at
// `wake`; with one, a byte gives Step and a disconnect gives Left, however long that takes. Woken
// means only that the caller must look at its state again.
VirtualDevice::StepWait VirtualDevice::wait_for_step(std::uint64_t wake) {
  const auto& clock = MonotonicWaitClock::instance();
  for (;;) {
    const bool stepped = step_client_ >= 0;
    pollfd fds[2] = {{step_wake_, POLLIN, 0}, {stepped ? step_client_ : step_listen_, POLLIN, 0}};
    int r = 0;
    if (stepped) {
      r = ::poll(fds, 2, -1);
    } else {
      // A cycle already due still looks for a stepper first: a device whose cycles run late
      // (an overloaded engine) would otherwise never take the connection.
      const std::uint64_t now = clock.now_ns();
      // A wait of 1.5 s gives 1'500'000'000 ns, split into 1 s and 500'000'000 ns. When the cycle
      // is overdue the wait is 0, as the unsigned difference would wrap.
      const std::uint64_t left = now >= wake ? 0 : wake - now;
      const timespec ts{static_cast<time_t>(left / 1'000'000'000),
                        static_cast<long>(left % 1'000'000'000)};
      r = ::ppoll(fds, 2, &ts, nullptr);
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      if (stepped) return StepWait::Woken;
      // With no client connected, a failing poll falls back to a plain sleep, so the device keeps
      // its pace instead of spinning.
      clock.sleep_until(wake);
      return StepWait::Due;
    }
    if (fds[0].revents & POLLIN) {
      // Reading resets the eventfd; otherwise the next poll would return at once.
      std::uint64_t v = 0;
      (void)!::read(step_wake_, &v, sizeof v);
      return StepWait::Woken;
    }
    if (stepped) {
      if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char c = 0;
      // Takes one byte per call, so three bytes written together release three cycles one after
      // another. A result of 0 means the client closed its end, which falls through to the close
      // below.
      const ssize_t n = ::recv(step_client_, &c, 1, MSG_DONTWAIT);
      if (n == 1) return StepWait::Step;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      ::close(step_client_);
      step_client_ = -1;
      return StepWait::Left;
    }
    if (fds[1].revents & POLLIN) {
      // From now on the stepper's bytes release the cycles.
      const int c = ::accept4(step_listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) step_client_ = c;
      continue;
    }
    if (r == 0) return StepWait::Due;
  }
}

std::vector<double> VirtualDevice::captured() const {
  std::lock_guard lock(io_mutex_);
  const std::size_t ch = desc_.outputs;
  const std::size_t cap = ch ? io_->capture.size() / ch : 0;
  if (cap == 0) return {};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(io_->captured_total, cap));
  std::vector<double> out;
  out.reserve(n * ch);
  // The oldest frame kept. With room for 4 frames and 6 written, capture_at is 2 and n is 4, so
  // first is (2 + 4 - 4) % 4 = 2; slots 2, 3, 0, 1 then hold frames 2 to 5 in order.
  const std::size_t first = (io_->capture_at + cap - n) % cap;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = (first + i) % cap;
    out.insert(out.end(), io_->capture.begin() + static_cast<std::ptrdiff_t>(f * ch),
               io_->capture.begin() + static_cast<std::ptrdiff_t>((f + 1) * ch));
  }
  return out;
}

std::uint64_t VirtualDevice::captured_total() const {
  std::lock_guard lock(io_mutex_);
  return io_->captured_total;
}

VirtualDevice::Levels VirtualDevice::meter() const {
  std::lock_guard lock(io_mutex_);
  Levels l;
  l.frames = io_->metered;
  l.peak = io_->peak;
  for (double s : io_->sumsq) l.rms.push_back(io_->metered ? std::sqrt(s / io_->metered) : 0.0);
  return l;
}

// Checks a request from cheap to costly, opens the files, and only then registers a core, so a
// refused request leaves no stream behind. The core returned is in cores_ but not yet playing.
Result<std::shared_ptr<VirtualDevice::Core>> VirtualDevice::admit(Direction dir,
                                                                  const StreamConfig& config,
                                                                  SampleFormat format) {
  {
    std::unique_lock lock(hook_mutex_);
    if (hang_) {
      ++hung_;
      hook_cv_.notify_all();
      // Waiting releases hook_mutex_, which is what lets hang_open(false) and hung_opens() in
      // meanwhile. Failures set during the hang are seen after it, since fail_open_ is tested
      // next.
      hook_cv_.wait(lock, [&] { return !hang_; });
      --hung_;
    }
    if (fail_open_) return tl::unexpected(*fail_open_);
    if (auto failed = listen_for_steps()) return tl::unexpected(std::move(*failed));
  }
  if (gone_) return tl::unexpected(std::string(kind_text(ErrorKind::DeviceGone)));
  const std::uint16_t ch = dir == Direction::Input ? desc_.inputs : desc_.outputs;
  if (ch == 0)
    return tl::unexpected(std::string(dir == Direction::Input ? "the device has no inputs"
                                                              : "the device has no outputs"));
  if (config.channels != ch)
    return tl::unexpected("the device has " + std::to_string(ch) +
                          (dir == Direction::Input ? " input channels" : " output channels"));
  if (std::find(desc_.formats.begin(), desc_.formats.end(), format) == desc_.formats.end())
    return tl::unexpected("sample format " + std::string(format_name(format)) +
                          " is not supported");
  if (config.rate < desc_.min_rate || config.rate > desc_.max_rate)
    return tl::unexpected("sample rate " + std::to_string(config.rate) + " Hz is not supported");
  if (config.buffer.fixed && desc_.buffer &&
      (*config.buffer.fixed < desc_.buffer->min || *config.buffer.fixed > desc_.buffer->max))
    return tl::unexpected("buffer size " + std::to_string(*config.buffer.fixed) +
                          " is outside the device's range " + range_text(desc_.buffer));

  // Files open here so that a missing one fails the build, not a cycle.
  if (dir == Direction::Input) {
    std::lock_guard lock(io_mutex_);
    // The input file stays open when a stream is dropped, so a later input stream reads on from
    // where the last one stopped.
    if (const auto* w = std::get_if<source::Wav>(&desc_.source); w && !io_->wav_in.file) {
      io_->wav_in.file = sf_open(w->path.c_str(), SFM_READ, &io_->wav_in.info);
      if (!io_->wav_in.file)
        return tl::unexpected("cannot open " + w->path + ": " + sf_strerror(nullptr));
      io_->wav_frame.assign(static_cast<std::size_t>(io_->wav_in.info.channels), 0.0);
    }
    if (const auto* l = std::get_if<source::Loopback>(&desc_.source)) {
      if (l->from.empty() || l->from == desc_.uid) {
        // Looping to itself is kept as a flag rather than a pointer, so a cycle never needs an
        // owning share of its own device.
        io_->loop_self = true;
      } else if (auto h = host_.lock()) {
        // The host's mutex is taken with io_mutex_ held, so code that holds the host's mutex must
        // not wait for a device's io_mutex_.
        std::lock_guard hl(h->mutex);
        auto d = h->find(l->from);
        if (!d) return tl::unexpected("loopback device " + l->from + " not found");
        io_->loop_from = d;
      }
    }
  } else {
    std::lock_guard lock(io_mutex_);
    if (const auto* w = std::get_if<sink::Wav>(&desc_.sink); w && !io_->wav_out.file) {
      SndFile& out = io_->wav_out;
      // A reopened device goes on in the file its earlier streams wrote, when the format
      // still fits; otherwise the file starts afresh.
      if (io_->wav_out_begun) {
        out.info = SF_INFO{};
        out.file = sf_open(w->path.c_str(), SFM_RDWR, &out.info);
        if (out.file && (out.info.samplerate != static_cast<int>(config.rate) ||
                         out.info.channels != ch || sf_seek(out.file, 0, SEEK_END) < 0))
          out.close();
      }
      if (!out.file) {
        out.info = SF_INFO{};
        out.info.samplerate = static_cast<int>(config.rate);
        out.info.channels = ch;
        out.info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        out.file = sf_open(w->path.c_str(), SFM_WRITE, &out.info);
      }
      if (!out.file) return tl::unexpected("cannot write " + w->path + ": " + sf_strerror(nullptr));
      io_->wav_out_begun = true;
    }
  }

  auto core = std::make_shared<Core>();
  core->dir = dir;
  core->format = format;
  core->channels = ch;
  core->rate = config.rate;
  std::lock_guard lock(list_mutex_);
  // The streams share one grid and so one rate. With a stream open at 48000 Hz, 44100 Hz is
  // refused until the last stream has been dropped.
  if (rate_ != 0 && !cores_.empty() && rate_ != config.rate)
    return tl::unexpected("the device runs at " + std::to_string(rate_) + " Hz");
  if (cores_.size() >= 8) return tl::unexpected(std::string("too many streams on the device"));
  // The first stream also settles the block size; a fixed size asked for by a later one is checked
  // against the range but does not change it.
  if (cores_.empty()) {
    rate_ = config.rate;
    asked_frames_ = config.buffer.fixed.value_or(desc_.frames);
  }
  // Sized for the largest block expected, so that cycles need not allocate. A request for 128
  // frames with no buffer range still gets room for 8192.
  const std::size_t frames =
      std::max<std::size_t>({asked_frames_, desc_.buffer ? desc_.buffer->max : 0, 8192});
  core->bytes.assign(frames * ch * bytes_per_sample(format), std::byte{0});
  core->samples.assign(frames * ch, 0.0);
  cores_.push_back(core);
  return core;
}

Result<std::unique_ptr<Stream>> VirtualDevice::open_input(const StreamConfig& config,
                                                          SampleFormat format, InputCallback data,
                                                          ErrorCallback error) {
  // From here the core is in cores_, but playing is false, so no cycle can call it while its
  // callbacks are being put in.
  auto core = admit(Direction::Input, config, format);
  if (!core) return tl::unexpected(std::move(core.error()));
  (*core)->in = std::move(data);
  (*core)->errors.set(std::move(error));
  // The stream takes a share of the device, which therefore lives at least as long as its streams.
  return std::make_unique<VirtualStream>(shared_from_this(), std::move(*core));
}

Result<std::unique_ptr<Stream>> VirtualDevice::open_output(const StreamConfig& config,
                                                           SampleFormat format, OutputCallback data,
                                                           ErrorCallback error) {
  auto core = admit(Direction::Output, config, format);
  if (!core) return tl::unexpected(std::move(core.error()));
  (*core)->out = std::move(data);
  (*core)->errors.set(std::move(error));
  return std::make_unique<VirtualStream>(shared_from_this(), std::move(*core));
}

// The first stream to play sets the anchor, with its first cycle due at once; later ones join the
// grid where it stands.
void VirtualDevice::start(const std::shared_ptr<Core>& core) {
  {
    std::lock_guard lock(list_mutex_);
    core->playing.store(true);
    if (!running_) {
      running_ = true;
      anchor_ns_ = desc_.clock == ClockKind::Manual ? scheduler_->now_ns()
                                                    : MonotonicWaitClock::instance().now_ns();
      // Sine, impulse and ramp sources count from this frame, so they begin again after the device
      // was idle. Noise and WAV sources keep their own state and go on.
      frames_done_ = 0;
      next_due_ns_ = anchor_ns_;
    }
    // The thread is made once and then kept: when the streams are gone it waits on the condition
    // variable for the next start.
    if (desc_.clock == ClockKind::Thread && !thread_.joinable())
      thread_ = std::thread([this] { thread_main(); });
  }
  thread_cv_.notify_all();
}

// Stops the grid only when none of the remaining streams plays; streams that were opened but not
// started do not keep it going.
void VirtualDevice::detach(const std::shared_ptr<Core>& core) {
  bool outputs_left = false;
  {
    std::lock_guard lock(list_mutex_);
    std::erase(cores_, core);
    bool any = false;
    for (auto& c : cores_) {
      any = any || c->playing.load();
      outputs_left = outputs_left || c->dir == Direction::Output;
    }
    if (!any) running_ = false;
  }
  // A stepped thread may be waiting for a byte; this makes it look at running_ again.
  wake_stepped_thread();
  if (core->dir == Direction::Output && !outputs_left) {
    // The file is whole once its last writer is dropped.
    std::lock_guard lock(io_mutex_);
    io_->wav_out.close();
  }
}

// Only for the manual clock; nothing is due when the device is idle or unplugged. With the next
// cycle due at 10 ms, wake_late of 30 ms sets catch_at_ to 40 ms, and that is returned until
// tick() has caught up.
std::optional<std::uint64_t> VirtualDevice::next_due() {
  if (desc_.clock != ClockKind::Manual || gone_) return std::nullopt;
  std::lock_guard lock(list_mutex_);
  if (!running_) return std::nullopt;
  if (late_) {
    catch_at_ = next_due_ns_ + late_->first;
    catch_spacing_ = late_->second;
    late_.reset();
  }
  // Catching up never runs a cycle before its own place on the grid.
  return catch_at_ ? std::max(*catch_at_, next_due_ns_) : next_due_ns_;
}

// Runs one cycle at the time next_due() gave. With 10 ms blocks, a first cycle delayed from 10 to
// 40 ms and 1 ms spacing, the cycles for 10, 20, 30 and 40 run at 40, 41, 42 and 43; the next is
// due at 50, past 44, so the catching up ends.
void VirtualDevice::tick(std::uint64_t due_ns) {
  std::uint64_t grid = due_ns;
  {
    std::lock_guard lock(list_mutex_);
    if (catch_at_) grid = next_due_ns_;
  }
  // An owed cycle keeps its place on the grid (its instants) and runs now.
  run_cycle(grid, due_ns);
  std::lock_guard lock(list_mutex_);
  if (!catch_at_) return;
  *catch_at_ = due_ns + catch_spacing_;
  if (next_due_ns_ >= *catch_at_) catch_at_.reset();
}

// Serves one block and returns its frame count, or 0 when the device is idle or gone. due_ns is
// the block's place on the grid, from which capture and playback times follow; now_ns is when it
// really runs. Inputs go first, so a loopback on the same device hears outputs of earlier cycles.
std::uint32_t VirtualDevice::run_cycle(std::uint64_t due_ns, std::uint64_t now_ns) {
  std::uint32_t frames = 0;
  std::uint64_t first_frame = 0;
  {
    std::lock_guard lock(list_mutex_);
    if (!running_ || gone_) return 0;
    const std::uint32_t o = cycle_override_.load();
    frames = o ? o : asked_frames_;
    first_frame = frames_done_;
    frames_done_ += frames;
    // Worked out from the anchor and the total frame count, so that rounding does not build up.
    // Three blocks of 128 frames at 48000 Hz and 0 ppm span 8,000,000 ns, while adding 2,666,666
    // three times would fall 2 ns short.
    next_due_ns_ = anchor_ns_ + frames_to_ns(frames_done_, rate_, desc_.ppm);
    for (auto& c : cores_)
      if (c->playing.load()) scratch_.push_back(c);
  }
  cycles_.fetch_add(1);
  if (stopped_.load()) {
    scratch_.clear();
    return frames;
  }
  // Signed, because jump_playback() may move the time backwards.
  const std::uint64_t playback = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(due_ns + desc_.output_latency_ns) + playback_shift_.load());

  for (auto& c : scratch_) {
    if (c->dir != Direction::Input) continue;
    const std::size_t ch = c->channels;
    const std::size_t n = std::size_t{frames} * ch;
    // Grows only when set_cycle_frames() asks for a block larger than admit() made room for.
    if (c->samples.size() < n) c->samples.resize(n);
    if (c->bytes.size() < n * bytes_per_sample(c->format))
      c->bytes.resize(n * bytes_per_sample(c->format));
    std::span<double> s(c->samples.data(), n);
    std::fill(s.begin(), s.end(), 0.0);
    if (const auto* l = std::get_if<source::Loopback>(&desc_.source)) {
      (void)l;
      // Never an owning share of this device here: its last owner must not be its own thread.
      std::shared_ptr<VirtualDevice> other;
      VirtualDevice* from = this;
      {
        // The own io_mutex_ is released before the other device's is taken, so two devices that
        // loop from each other cannot deadlock.
        std::lock_guard lock(io_mutex_);
        if (!io_->loop_self) {
          other = io_->loop_from.lock();
          from = other.get();
        }
      }
      if (from) {
        std::lock_guard lock(from->io_mutex_);
        Io& o = *from->io_;
        const std::size_t och = from->desc_.outputs;
        const std::size_t cap = och ? o.ring.size() / och : 0;
        // When fewer frames are waiting than the block needs, the rest stays at the zeros filled
        // in above.
        const std::size_t take = std::min<std::size_t>(frames, o.ring_fill);
        for (std::size_t f = 0; f < take; ++f) {
          const std::size_t slot = (o.ring_read + f) % cap;
          // Channels wrap round: a stereo source feeds a four-channel input as 0, 1, 0, 1.
          for (std::size_t k = 0; k < ch; ++k) s[f * ch + k] = o.ring[slot * och + k % och];
        }
        // Reading uses the frames up, so a second loopback stream on the same source gets only
        // what the first one left.
        o.ring_read = cap ? (o.ring_read + take) % cap : 0;
        o.ring_fill -= take;
      }
    } else {
      std::lock_guard lock(io_mutex_);
      for (std::size_t f = 0; f < frames; ++f) {
        const std::uint64_t frame = first_frame + f;
        for (std::size_t k = 0; k < ch; ++k) {
          double v = 0.0;
          if (const auto* sine = std::get_if<source::Sine>(&desc_.source)) {
            // The phase follows from the frame number, so blocks join without a jump. 1000 Hz at
            // 48000 Hz repeats after 48 frames and peaks at frame 12.
            v = sine->amplitude *
                std::sin(2.0 * std::numbers::pi * sine->hz * static_cast<double>(frame) / c->rate);
          } else if (const auto* imp = std::get_if<source::Impulse>(&desc_.source)) {
            // A period of 0 gives silence, and testing it first also avoids the modulo by zero.
            v = imp->every && frame % imp->every == 0 ? imp->amplitude : 0.0;
          } else if (std::holds_alternative<source::Ramp>(desc_.source)) {
            v = ramp_value(frame, static_cast<std::uint16_t>(k));
          } else if (const auto* noise = std::get_if<source::Noise>(&desc_.source)) {
            // xorshift64*: the same seed gives the same noise on every run.
            std::uint64_t& x = io_->noise_state;
            // A state of 0 would stay 0 under the shifts below, so seed 0 is replaced by a fixed
            // one.
            if (x == 0) x = 0x9E3779B97F4A7C15ull;
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            const std::uint64_t r = x * 2685821657736338717ull;
            // The top 53 bits divided by 2^52 give a value from 0 to just below 2; less 1, that is
            // from -1 to just below 1 before the amplitude.
            v = noise->amplitude * (static_cast<double>(r >> 11) / 4503599627370496.0 - 1.0);
          } else if (const auto* wav = std::get_if<source::Wav>(&desc_.source)) {
            // One file frame is read per device frame, at its first channel; the other channels
            // take from the same frame, so a mono file feeds each of them.
            if (k == 0) {
              std::fill(io_->wav_frame.begin(), io_->wav_frame.end(), 0.0);
              if (io_->wav_in.file && !io_->wav_in_done &&
                  sf_readf_double(io_->wav_in.file, io_->wav_frame.data(), 1) != 1) {
                // An empty file is not rewound; it counts as finished and gives silence, as does
                // one that ended without looping.
                if (wav->loop && io_->wav_in.info.frames > 0) {
                  sf_seek(io_->wav_in.file, 0, SEEK_SET);
                  sf_readf_double(io_->wav_in.file, io_->wav_frame.data(), 1);
                } else {
                  io_->wav_in_done = true;
                }
              }
            }
            v = io_->wav_frame.empty() ? 0.0 : io_->wav_frame[k % io_->wav_frame.size()];
          }
          s[f * ch + k] = v;
        }
      }
    }
    std::span<std::byte> bytes(c->bytes.data(), n * bytes_per_sample(c->format));
    write_samples(c->format, s, bytes);
    // Refused once the stream is being dropped. Every successful enter() needs its leave(),
    // because the drop may be waiting for it.
    if (c->gate.enter()) {
      c->in(bytes, InputInfo{now_ns, sub_sat(due_ns, desc_.input_latency_ns), frames});
      c->gate.leave();
    }
  }

  for (auto& c : scratch_) {
    if (c->dir != Direction::Output) continue;
    const std::size_t ch = c->channels;
    const std::size_t n = std::size_t{frames} * ch;
    if (c->samples.size() < n) c->samples.resize(n);
    if (c->bytes.size() < n * bytes_per_sample(c->format))
      c->bytes.resize(n * bytes_per_sample(c->format));
    std::span<std::byte> bytes(c->bytes.data(), n * bytes_per_sample(c->format));
    // A callback that writes only part of its block plays silence for the rest, not what the last
    // cycle left there.
    write_silence(c->format, bytes);
    if (!c->gate.enter()) continue;
    // The gate stays held until the block reached the sinks: a stream dropped right after its
    // callback still has that block played, as a device plays what it was handed.
    struct Leave {
      detail::CallbackGate& gate;
      ~Leave() { gate.leave(); }
    } leave{c->gate};
    c->out(bytes, OutputInfo{now_ns, playback, frames});
    // The sinks get the samples read back from the stream's format, so captures and meters include
    // its rounding.
    std::span<double> s(c->samples.data(), n);
    read_samples(c->format, bytes, s);

    std::lock_guard lock(io_mutex_);
    Io& io = *io_;
    // loopback ring: the oldest frames make way when nobody reads
    const std::size_t cap = ch ? io.ring.size() / ch : 0;
    for (std::size_t f = 0; f < frames && cap; ++f) {
      // The slot after the newest unread frame: with cap 4, ring_read 3 and ring_fill 2, that is
      // slot 1.
      const std::size_t slot = (io.ring_read + io.ring_fill) % cap;
      std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(f * ch), ch,
                  io.ring.begin() + static_cast<std::ptrdiff_t>(slot * ch));
      if (io.ring_fill < cap)
        ++io.ring_fill;
      else
        io.ring_read = (io.ring_read + 1) % cap;
    }
    if (std::holds_alternative<sink::Capture>(desc_.sink)) {
      const std::size_t ccap = io.capture.size() / ch;
      for (std::size_t f = 0; f < frames && ccap; ++f) {
        std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(f * ch), ch,
                    io.capture.begin() + static_cast<std::ptrdiff_t>(io.capture_at * ch));
        io.capture_at = (io.capture_at + 1) % ccap;
      }
      io.captured_total += frames;
    } else if (std::holds_alternative<sink::Wav>(desc_.sink)) {
      if (io.wav_out.file) sf_writef_double(io.wav_out.file, s.data(), frames);
    } else if (std::holds_alternative<sink::Meter>(desc_.sink)) {
      for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t k = 0; k < ch && k < io.peak.size(); ++k) {
          const double v = s[f * ch + k];
          io.peak[k] = std::max(io.peak[k], std::abs(v));
          io.sumsq[k] += v * v;
        }
      io.metered += frames;
    }
  }
  // Gives up the cycle's shares of the cores but keeps the capacity, so the next cycle need not
  // allocate.
  scratch_.clear();
  return frames;
}

// The device's own clock. Each turn reads the due time under list_mutex_, waits without it, runs a
// cycle and takes the lock again. It parks while nothing plays or the device is gone, and ends
// only on shutdown_.
void VirtualDevice::thread_main() {
  rt::name_thread("virtual " + desc_.uid);
  rt::set_role(rt::Role::Audio);
  if (desc_.realtime) realtime_.store(promote_thread(desc_.frames, desc_.rate));
  // The uid gives each device its own jitter sequence; the lowest bit is set because xorshift
  // would never leave 0.
  std::uint64_t jitter_state = std::hash<std::string>{}(desc_.uid) | 1u;
  const auto& clock = MonotonicWaitClock::instance();
  // A step read whose cycle has not run yet (the stream stopped in between): it releases the
  // next cycle, so that no step is lost and each one answered once.
  bool step_held = false;
  std::unique_lock lock(list_mutex_);
  for (;;) {
    thread_cv_.wait(lock, [&] { return shutdown_ || (running_ && !gone_); });
    if (shutdown_) return;
    std::uint64_t due = next_due_ns_;
    const std::uint64_t now = clock.now_ns();
    if (now > due + 100'000'000) {
      // Far behind (a stopped debugger, an overloaded machine): start the grid afresh rather
      // than call back in a burst. The sources run on from the frame they reached, as the WAV
      // source always did: a held-up machine delays the test signal but never breaks it.
      anchor_ns_ = now - frames_to_ns(frames_done_, rate_, desc_.ppm);
      // The anchor lies as far back as the frames done so far last: 1 s for 48000 frames at 48000
      // Hz and 0 ppm. Later due times thus still follow from frames_done_.
      next_due_ns_ = due = now;
    }
    // The wait and the cycle need the lock free: run_cycle() takes it itself, and streams must be
    // able to start and detach meanwhile.
    lock.unlock();
    std::uint64_t wake = due;
    if (desc_.jitter_ns) {
      // Adds 0 to jitter_ns inclusive, hence the + 1 in the modulo. Only the waking moves: the
      // cycle is still given `due`, so the delays do not add up.
      jitter_state ^= jitter_state << 13;
      jitter_state ^= jitter_state >> 7;
      jitter_state ^= jitter_state << 17;
      wake += jitter_state % (desc_.jitter_ns + 1);
    }
    if (step_listen_ < 0) {
      clock.sleep_until(wake);
      run_cycle(due, clock.now_ns());
      lock.lock();
      continue;
    }
    // The device's own clock wait, as a card's interrupt is: a stepper holds the next cycle
    // until it writes, never a callback while it runs.
    const StepWait w = step_held ? StepWait::Step : wait_for_step(wake);
    if (w == StepWait::Due) {
      run_cycle(due, clock.now_ns());
    } else if (w == StepWait::Step) {
      step_held = true;
      const std::uint64_t t = clock.now_ns();
      // 0 means the stream stopped after the byte was read. The step then stays held and
      // unanswered, and the next turn uses it without waiting for another byte.
      if (const std::uint32_t frames = run_cycle(t, t)) {
        step_held = false;
        // The answer is the frame count in four bytes, lowest first: 1000 becomes E8 03 00 00 in
        // hex. Sending neither blocks the audio thread nor raises SIGPIPE when the client has
        // left.
        const unsigned char done[4] = {
            static_cast<unsigned char>(frames), static_cast<unsigned char>(frames >> 8),
            static_cast<unsigned char>(frames >> 16), static_cast<unsigned char>(frames >> 24)};
        (void)::send(step_client_, done, sizeof done, MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
    lock.lock();
    if (w == StepWait::Left || w == StepWait::Step) {
      // The thread clock goes on from the last step, not from where its grid stood before.
      const std::uint64_t t = clock.now_ns();
      anchor_ns_ = t - frames_to_ns(frames_done_, rate_, desc_.ppm);
      next_due_ns_ = t;
    }
  }
}

// ----- host -----

VirtualHost::VirtualHost(std::string name, std::shared_ptr<ManualScheduler> scheduler)
    : name_(std::move(name)),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<ManualScheduler>()),
      state_(std::make_shared<detail::VirtualHostState>()) {}

VirtualHost::~VirtualHost() = default;

// Stops at the first device that is refused, naming its uid. A colon is barred from the host name
// because it separates host and uid in device ids such as "bench:desk".
Result<std::shared_ptr<VirtualHost>> VirtualHost::from_setup(
    const VirtualSetup& setup, std::shared_ptr<ManualScheduler> scheduler) {
  if (setup.host.empty() || setup.host.find(':') != std::string::npos)
    return tl::unexpected("bad host name \"" + setup.host + "\"");
  auto host = std::make_shared<VirtualHost>(setup.host, std::move(scheduler));
  for (const auto& desc : setup.devices)
    if (auto r = host->add(desc); !r)
      return tl::unexpected("device " + desc.uid + ": " + r.error());
  // Default uids are not checked here; one that names no device just makes default_device() return
  // null.
  if (setup.default_input) host->set_default(Direction::Input, setup.default_input);
  if (setup.default_output) host->set_default(Direction::Output, setup.default_output);
  return host;
}

Result<std::vector<std::shared_ptr<Device>>> VirtualHost::devices() {
  // Must come before the lock, because it goes through add() and remove(), which take the same
  // mutex. Listing is the only call that looks at the file.
  follow_file();
  std::lock_guard lock(state_->mutex);
  if (state_->fail_listing) return tl::unexpected(*state_->fail_listing);
  return std::vector<std::shared_ptr<Device>>(state_->devices.begin(), state_->devices.end());
}

std::shared_ptr<Device> VirtualHost::device(std::string_view uid) {
  std::lock_guard lock(state_->mutex);
  return state_->find(uid);
}

// Looks the uid up afresh on each call, so a default that is unplugged gives null and is found
// again once a device with that uid returns.
std::shared_ptr<Device> VirtualHost::default_device(Direction dir) {
  std::lock_guard lock(state_->mutex);
  const auto& uid = dir == Direction::Input ? state_->default_input : state_->default_output;
  return uid ? state_->find(*uid) : nullptr;
}

// Checks the description before it takes the lock; only the test for a duplicate uid needs it, and
// that must share one lock with the insertion, or two calls could add the same uid.
Result<std::shared_ptr<VirtualDevice>> VirtualHost::add(VirtualDeviceDesc desc) {
  if (desc.uid.empty()) return tl::unexpected(std::string("a device needs a uid"));
  if (desc.inputs == 0 && desc.outputs == 0)
    return tl::unexpected(std::string("a device needs inputs or outputs"));
  if (desc.formats.empty()) return tl::unexpected(std::string("a device needs a sample format"));
  if (desc.min_rate == 0 || desc.min_rate > desc.max_rate || desc.rate < desc.min_rate ||
      desc.rate > desc.max_rate)
    return tl::unexpected(std::string("rates must satisfy 0 < min_rate <= rate <= max_rate"));
  if (desc.frames == 0 ||
      (desc.buffer && (desc.buffer->min == 0 || desc.buffer->min > desc.buffer->max ||
                       desc.frames < desc.buffer->min || desc.frames > desc.buffer->max)))
    return tl::unexpected(std::string("frames must lie inside a non-empty buffer range"));
  if (const auto* c = std::get_if<sink::Capture>(&desc.sink); c && c->frames == 0)
    return tl::unexpected(std::string("a capture sink needs room for a frame"));
  if (!desc.steps.empty() && desc.clock != ClockKind::Thread)
    return tl::unexpected(std::string("steps need the thread clock"));
  std::lock_guard lock(state_->mutex);
  if (state_->find(desc.uid))
    return tl::unexpected(std::string("a device with this uid is present"));
  auto d = std::make_shared<VirtualDevice>(name_, scheduler_, state_, std::move(desc));
  // Only a manual device is driven by the scheduler; one with the thread clock starts its own
  // thread at the first play().
  if (d->desc().clock == ClockKind::Manual) scheduler_->attach(d);
  state_->devices.push_back(d);
  return d;
}

bool VirtualHost::remove(std::string_view uid) {
  std::shared_ptr<VirtualDevice> d;
  {
    std::lock_guard lock(state_->mutex);
    d = state_->find(uid);
    if (!d) return false;
    std::erase(state_->devices, d);
  }
  // Called after the unlock, since it runs error callbacks, which may ask the host for its
  // devices.
  d->mark_gone();
  return true;
}

void VirtualHost::set_default(Direction dir, std::optional<std::string> uid) {
  std::lock_guard lock(state_->mutex);
  (dir == Direction::Input ? state_->default_input : state_->default_output) = std::move(uid);
}

void VirtualHost::fail_listing(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->fail_listing = std::move(text);
}

std::shared_ptr<VirtualDevice> VirtualHost::virtual_device(std::string_view uid) {
  std::lock_guard lock(state_->mutex);
  return state_->find(uid);
}

// Keeps the present text as the baseline, so the first listing after this does nothing unless the
// file has changed.
void VirtualHost::follow(std::string path) {
  std::lock_guard lock(follow_mutex_);
  follow_path_ = std::move(path);
  std::ifstream in(follow_path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  followed_ = text.str();
}

// Brings the devices in line with the file when its text differs from the last one applied.
// follow_mutex_ is held throughout, so two listings cannot apply the same change at once.
void VirtualHost::follow_file() {
  std::lock_guard lock(follow_mutex_);
  if (follow_path_.empty()) return;
  std::ifstream in(follow_path_, std::ios::binary);
  if (!in) return;
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  if (text == followed_) return;
  auto setup = serde::from_text<VirtualSetup>(text);
  // The old text stays in followed_, so a half-written file is tried again at the next listing
  // while the devices remain as they are.
  if (!setup) return;
  followed_ = std::move(text);
  std::vector<std::string> present;
  {
    std::lock_guard state_lock(state_->mutex);
    for (const auto& d : state_->devices) present.push_back(d->uid());
  }
  const auto listed = [&](const std::string& uid) {
    return std::ranges::any_of(setup->devices, [&](const auto& d) { return d.uid == uid; });
  };
  // Only uids are compared: a device that is still listed stays as it is, even when the rest of
  // its description changed.
  for (const auto& uid : present)
    if (!listed(uid)) remove(uid);
  // Tests against the uids from before the removals. New devices are appended in the file's order,
  // and one that add() refuses does not hold up the others.
  for (const auto& desc : setup->devices)
    if (std::ranges::find(present, desc.uid) == present.end()) (void)add(desc);
}

}  // namespace audio_io
