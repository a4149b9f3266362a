#pragma once
// The virtual host: devices made from a description, paced by a thread clock (clock_nanosleep
// on CLOCK_MONOTONIC, with a ppm offset and jitter), by a manual scheduler that tests move, or
// by a stepper in another process (`steps`), fed by sources and drained into sinks, with hooks
// that make them fail the ways hardware does.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio/audio_io.hpp"
#include "platform/audio/clock.hpp"

namespace audio_io {

enum class ClockKind : std::uint8_t { Thread, Manual };
CV_ENUM(ClockKind, Thread, Manual)

// What a device's inputs capture.
namespace source {
struct Silence {
  bool operator==(const Silence&) const = default;
};
CV_UNIT(Silence)
struct Sine {
  double hz = 440;
  double amplitude = 0.5;
  bool operator==(const Sine&) const = default;
};
CV_RECORD(Sine, hz, amplitude)
CV_DEFAULTS(Sine)
// One frame at `amplitude` every `every` frames, the first at frame 0.
struct Impulse {
  std::uint32_t every = 48000;
  double amplitude = 1;
  bool operator==(const Impulse&) const = default;
};
CV_RECORD(Impulse, every, amplitude)
CV_DEFAULTS(Impulse)
// The frame counter as a ramp (ramp_value): any lost, repeated or reordered frame shows.
struct Ramp {
  bool operator==(const Ramp&) const = default;
};
CV_UNIT(Ramp)
struct Noise {
  std::uint64_t seed = 1;
  double amplitude = 0.5;
  bool operator==(const Noise&) const = default;
};
CV_RECORD(Noise, seed, amplitude)
CV_DEFAULTS(Noise)
// A file read with libsndfile; its channels repeat across the device's.
struct Wav {
  std::string path;
  bool loop = true;
  bool operator==(const Wav&) const = default;
};
CV_RECORD(Wav, path, loop)
CV_DEFAULT_FIELDS(Wav, loop)
// What a device's outputs played, one cycle later; `from` names that device by uid (empty:
// this device).
struct Loopback {
  std::string from;
  bool operator==(const Loopback&) const = default;
};
CV_RECORD(Loopback, from)
CV_DEFAULTS(Loopback)
}  // namespace source

struct Source : std::variant<source::Silence, source::Sine, source::Impulse, source::Ramp,
                             source::Noise, source::Wav, source::Loopback> {
  using variant::variant;
  bool operator==(const Source&) const = default;
};
CV_VARIANT(Source)

// Where a device's outputs go.
namespace sink {
struct Discard {
  bool operator==(const Discard&) const = default;
};
CV_UNIT(Discard)
// Keeps the last `frames` frames for captured().
struct Capture {
  std::uint32_t frames = 65536;
  bool operator==(const Capture&) const = default;
};
CV_RECORD(Capture, frames)
CV_DEFAULTS(Capture)
// A 32-bit float WAV file written with libsndfile. When the device is opened again, its new
// streams go on at the end of the file (a new file when the rate or channels changed).
struct Wav {
  std::string path;
  bool operator==(const Wav&) const = default;
};
CV_RECORD(Wav, path)
// Peak and RMS per channel, for meter().
struct Meter {
  bool operator==(const Meter&) const = default;
};
CV_UNIT(Meter)
}  // namespace sink

struct Sink : std::variant<sink::Discard, sink::Capture, sink::Wav, sink::Meter> {
  using variant::variant;
  bool operator==(const Sink&) const = default;
};
CV_VARIANT(Sink)

struct VirtualDeviceDesc {
  std::string uid;
  std::string name;  // the uid when empty
  ClockKind clock = ClockKind::Thread;
  std::uint16_t inputs = 0;                              // channels; 0: no input direction
  std::uint16_t outputs = 2;                             // channels; 0: no output direction
  std::vector<SampleFormat> formats{SampleFormat::F32};  // each a range in both directions
  std::uint32_t min_rate = 44100;
  std::uint32_t max_rate = 48000;
  std::uint32_t rate = 48000;  // the default configuration's rate
  std::optional<FrameRange> buffer = FrameRange{16, 4096};
  std::uint32_t frames = 256;   // cycle frames when a stream asks for the device's own size
  double ppm = 0;               // positive: the device's clock runs fast
  std::uint64_t jitter_ns = 0;  // thread clock: each wake is late by up to this much
  std::uint64_t input_latency_ns = 0;
  std::uint64_t output_latency_ns = 0;
  bool realtime = false;  // thread clock: ask for real-time priority
  // Thread clock: a Unix stream socket at this path (made when the device is first opened)
  // where a test in any process steps the device. While a client is connected, each byte it
  // writes releases one cycle, and once the cycle's callbacks have returned the device answers
  // with the cycle's frames (4 bytes, little-endian); the thread clock runs again from the
  // moment it disconnects. Empty: no stepper.
  std::string steps;
  Source source;
  Sink sink;
  bool operator==(const VirtualDeviceDesc&) const = default;
};
CV_RECORD(VirtualDeviceDesc, uid, name, clock, inputs, outputs, formats, min_rate, max_rate, rate,
          buffer, frames, ppm, jitter_ns, input_latency_ns, output_latency_ns, realtime, steps,
          source, sink)
CV_DEFAULT_FIELDS(VirtualDeviceDesc, name, clock, inputs, outputs, formats, min_rate, max_rate,
                  rate, buffer, frames, ppm, jitter_ns, input_latency_ns, output_latency_ns,
                  realtime, steps, source, sink)

// A whole virtual host as the file that CV_VIRTUAL_AUDIO names describes it.
struct VirtualSetup {
  std::string host = "virtual";
  std::vector<VirtualDeviceDesc> devices;
  std::optional<std::string> default_input;   // uid
  std::optional<std::string> default_output;  // uid
  // The host made of the file follows it: see VirtualHost::follow.
  bool follow = false;
  bool operator==(const VirtualSetup&) const = default;
};
CV_RECORD(VirtualSetup, host, devices, default_input, default_output, follow)
CV_DEFAULTS(VirtualSetup)

// The sample the ramp source gives frame n of channel c: exact in every integer format of 16
// bits or more and in both float formats.
double ramp_value(std::uint64_t frame, std::uint16_t channel);

namespace detail {
struct VirtualHostState;
}

class VirtualDevice final : public Device,
                            public Ticker,
                            public std::enable_shared_from_this<VirtualDevice> {
 public:
  VirtualDevice(std::string host_name, std::shared_ptr<ManualScheduler> scheduler,
                std::weak_ptr<detail::VirtualHostState> host, VirtualDeviceDesc desc);
  ~VirtualDevice() override;

  std::string_view host_name() const override;
  std::string uid() const override { return desc_.uid; }
  std::string name() const override { return desc_.name.empty() ? desc_.uid : desc_.name; }
  Result<std::vector<ConfigRange>> configs(Direction dir) override;
  Result<SupportedConfig> default_config(Direction dir) override;
  const VirtualDeviceDesc& desc() const { return desc_; }

  // ----- hooks -----
  // Builds fail with this text (none: they succeed again).
  void fail_open(std::optional<std::string> text);
  // While on, builds block until it is turned off.
  void hang_open(bool on);
  std::size_t hung_opens() const;
  void wait_for_hung_opens(std::size_t n) const;
  // Listing configurations (and the default configuration) fails with this text.
  void fail_config_listing(std::optional<std::string> text);
  void fail_default_config(std::optional<std::string> text);
  // While on, cycles pass without calling back (a stalled driver).
  void stop_callbacks(bool on);
  // Delivers an error to every stream of the device, on the calling thread.
  void raise(ErrorKind kind, std::optional<std::string> message = std::nullopt);
  // Cycles carry this many frames from the next one on, whatever streams asked; 0: as asked.
  void set_cycle_frames(std::uint32_t frames);
  // Moves every later playback instant by ns.
  void jump_playback(std::int64_t ns);
  // Manual clock: the next cycle wakes `late_ns` after its due time, as a held-up machine
  // wakes a thread clock, and the cycles owed by then follow `spacing_ns` apart (0: back to
  // back at that instant) until the device is on its grid again.
  void wake_late(std::uint64_t late_ns, std::uint64_t spacing_ns = 0);
  bool gone() const { return gone_.load(); }

  // ----- sinks and counters -----
  // The frames the capture sink holds, oldest first, interleaved.
  std::vector<double> captured() const;
  std::uint64_t captured_total() const;  // frames ever captured
  struct Levels {
    std::vector<double> peak;
    std::vector<double> rms;
    std::uint64_t frames = 0;
  };
  Levels meter() const;
  std::uint64_t cycles() const { return cycles_.load(); }

  // Ticker (the manual scheduler)
  std::optional<std::uint64_t> next_due() override;
  void tick(std::uint64_t due_ns) override;

  struct Core;

 protected:
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, SampleFormat format,
                                             InputCallback data, ErrorCallback error) override;
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, SampleFormat format,
                                              OutputCallback data, ErrorCallback error) override;

 private:
  friend class VirtualHost;
  friend class VirtualStream;
  struct Io;
  Result<std::shared_ptr<Core>> admit(Direction dir, const StreamConfig& config,
                                      SampleFormat format);
  void start(const std::shared_ptr<Core>& core);
  void detach(const std::shared_ptr<Core>& core);
  void mark_gone();
  // The cycle's frames; 0 when none ran (no stream plays, or the device is gone).
  std::uint32_t run_cycle(std::uint64_t due_ns, std::uint64_t now_ns);
  void thread_main();
  // The stepper's socket, made on the first open; the text of why it could not be.
  std::optional<std::string> listen_for_steps();
  enum class StepWait : std::uint8_t { Step, Due, Woken, Left };
  // Until a connected stepper releases a cycle (Step) or leaves (Left), or without one until
  // `wake` (Due); Woken when streams stopped or the device went meanwhile.
  StepWait wait_for_step(std::uint64_t wake);
  void wake_stepped_thread();
  std::vector<std::shared_ptr<Core>> live_cores() const;

  const std::string host_name_;
  const std::shared_ptr<ManualScheduler> scheduler_;
  const std::weak_ptr<detail::VirtualHostState> host_;
  const VirtualDeviceDesc desc_;
  std::atomic<bool> gone_{false};

  // Open hooks
  mutable std::mutex hook_mutex_;
  mutable std::condition_variable hook_cv_;
  std::optional<std::string> fail_open_;
  std::optional<std::string> fail_listing_;
  std::optional<std::string> fail_default_;
  bool hang_ = false;
  std::size_t hung_ = 0;

  std::atomic<bool> stopped_{false};
  std::atomic<bool> realtime_{false};
  std::atomic<std::uint32_t> cycle_override_{0};
  std::atomic<std::int64_t> playback_shift_{0};
  std::atomic<std::uint64_t> cycles_{0};

  // Streams and the cycle grid
  mutable std::mutex list_mutex_;
  std::vector<std::shared_ptr<Core>> cores_;
  std::uint32_t rate_ = 0;          // the running rate (0: no stream built)
  std::uint32_t asked_frames_ = 0;  // frames of the first stream built
  bool running_ = false;            // the grid is anchored
  std::uint64_t anchor_ns_ = 0;
  std::uint64_t frames_done_ = 0;
  std::uint64_t next_due_ns_ = 0;
  // A late wake asked of a manual-clock device: how late, then the owed cycles' spacing; the
  // instant of the next owed cycle while it catches up.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> late_;
  std::optional<std::uint64_t> catch_at_;
  std::uint64_t catch_spacing_ = 0;
  std::vector<std::shared_ptr<Core>> scratch_;  // the cores of the cycle being run

  // Sources, sinks and the loopback ring; touched by cycles only (and readers under io_mutex_)
  mutable std::mutex io_mutex_;
  std::unique_ptr<Io> io_;

  // Thread clock
  std::thread thread_;
  std::condition_variable thread_cv_;
  bool shutdown_ = false;

  // Stepper (steps): the listening socket, the connected client and an eventfd that ends the
  // thread's wait when streams stop or the device goes. The fds are the thread's once made.
  int step_listen_ = -1;
  int step_client_ = -1;
  int step_wake_ = -1;
};

class VirtualHost final : public Host {
 public:
  explicit VirtualHost(std::string name = "virtual",
                       std::shared_ptr<ManualScheduler> scheduler = nullptr);
  ~VirtualHost() override;

  // A host with every device of the setup; fails on a uid given twice or a bad device.
  static Result<std::shared_ptr<VirtualHost>> from_setup(
      const VirtualSetup& setup, std::shared_ptr<ManualScheduler> scheduler = nullptr);

  std::string_view name() const override { return name_; }
  Result<std::vector<std::shared_ptr<Device>>> devices() override;
  std::shared_ptr<Device> device(std::string_view uid) override;
  std::shared_ptr<Device> default_device(Direction dir) override;

  ManualScheduler& scheduler() { return *scheduler_; }
  const std::shared_ptr<ManualScheduler>& scheduler_ptr() const { return scheduler_; }

  // Adds a device (hot-plugged when streams already run elsewhere). Refuses an empty uid, a
  // uid present, or a description no stream could run with.
  Result<std::shared_ptr<VirtualDevice>> add(VirtualDeviceDesc desc);
  // Unplugs a device: it leaves the list, its streams get DeviceGone and stop calling back.
  bool remove(std::string_view uid);
  void set_default(Direction dir, std::optional<std::string> uid);
  // The whole device list fails to read with this text.
  void fail_listing(std::optional<std::string> text);
  std::shared_ptr<VirtualDevice> virtual_device(std::string_view uid);
  // From now on every listing reads the setup file at `path` again: a device it no longer
  // lists is unplugged and one it newly lists is plugged in, so that a test in another
  // process unplugs and returns a device. A file that does not read as a setup (one half
  // written) changes nothing until it does.
  void follow(std::string path);

 private:
  void follow_file();

  std::string name_;
  std::shared_ptr<ManualScheduler> scheduler_;
  std::shared_ptr<detail::VirtualHostState> state_;
  std::mutex follow_mutex_;
  std::string follow_path_;
  std::string followed_;  // the file's text the devices follow
};

// Reads a setup file in the text notation. Errors name the file: "cannot read <path>: <why>",
// "<path>: L:C: <what>", or "<path>: <what>" for a setup no host can be made of.
Result<VirtualSetup> read_setup(const std::string& path);

// The host the file named by CV_VIRTUAL_AUDIO describes; none when the variable is unset or
// empty.
Result<std::shared_ptr<VirtualHost>> host_from_env();

}  // namespace audio_io
