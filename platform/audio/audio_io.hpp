#pragma once
// The audio I/O layer: hosts list devices under "<host>:<uid>" ids, devices list their
// configuration ranges per direction and build input and output streams that call back once
// per device cycle with interleaved bytes in the stream's sample format.
//
// Two hosts implement it: the virtual host (deterministic devices for tests and for running
// without a sound card) and the ALSA host (users' sound cards).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/serde/result.hpp"
#include "src/serde/serde.hpp"

namespace audio_io {

using serde::Result;

// ----- sample formats -----

// In this order; 24-bit samples live in 4-byte containers (low-aligned), DSD containers hold
// one-bit samples, most significant bit first. Every sample is in the machine's byte order.
enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
CV_ENUM(SampleFormat, I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16,
        DsdU32)

inline constexpr SampleFormat kAllFormats[] = {
    SampleFormat::I8,    SampleFormat::I16,    SampleFormat::I24,    SampleFormat::I32,
    SampleFormat::I64,   SampleFormat::U8,     SampleFormat::U16,    SampleFormat::U24,
    SampleFormat::U32,   SampleFormat::U64,    SampleFormat::F32,    SampleFormat::F64,
    SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32,
};

std::string_view format_name(SampleFormat f);
std::size_t bytes_per_sample(SampleFormat f);
bool is_dsd(SampleFormat f);

// ----- configurations -----

struct FrameRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool operator==(const FrameRange&) const = default;
};
CV_RECORD(FrameRange, min, max)

// One supported configuration range of one direction.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::optional<FrameRange> buffer;  // frames per callback; none when the device gives no limits
  SampleFormat format = SampleFormat::F32;
  bool operator==(const ConfigRange&) const = default;
};
CV_RECORD(ConfigRange, channels, min_rate, max_rate, buffer, format)

// A device's default configuration of one direction.
struct SupportedConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<FrameRange> buffer;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedConfig&) const = default;
};

// The frames per callback a stream asks for: the device's own size, or a fixed count.
struct BufferSize {
  std::optional<std::uint32_t> fixed;
  static BufferSize platform_default() { return {}; }
  static BufferSize frames(std::uint32_t n) { return {n}; }
  bool operator==(const BufferSize&) const = default;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  BufferSize buffer;
};

// The layer's own check, made before a device is touched; the three texts are fixed.
std::optional<std::string> config_refusal(const StreamConfig& config);

// Text of a range for log lines, e.g. "64..4096" or "none".
std::string range_text(const std::optional<FrameRange>& range);

// ----- callbacks and errors -----

enum class ErrorKind : std::uint8_t {
  Overload,         // a buffer underrun or overrun on the device
  RouteChanged,     // the stream moved to another device and keeps running
  RealtimeRefused,  // real-time scheduling was refused for the I/O thread
  DeviceBusy,
  DeviceGone,
  HostUnavailable,
  InvalidArgument,
  PermissionDenied,
  ResourceLimit,
  StreamInvalidated,
  UnsupportedConfig,
  UnsupportedOperation,
  BackendError,
  Other,
};
CV_ENUM(ErrorKind, Overload, RouteChanged, RealtimeRefused, DeviceBusy, DeviceGone, HostUnavailable,
        InvalidArgument, PermissionDenied, ResourceLimit, StreamInvalidated, UnsupportedConfig,
        UnsupportedOperation, BackendError, Other)

std::string_view kind_text(ErrorKind kind);

struct StreamError {
  ErrorKind kind = ErrorKind::Other;
  std::optional<std::string> message;
  // The message when there is one, else the kind's fixed description.
  std::string text() const;
};

// Times are nanoseconds on the host's clock (CLOCK_MONOTONIC, or the manual scheduler's).
struct InputInfo {
  std::uint64_t callback_ns = 0;  // when the callback was entered
  std::uint64_t capture_ns = 0;   // when the cycle's first frame was captured
  std::uint32_t frames = 0;
};
struct OutputInfo {
  std::uint64_t callback_ns = 0;
  std::uint64_t playback_ns = 0;  // when the cycle's first frame will be heard
  std::uint32_t frames = 0;
};

// Data callbacks run on the device's I/O thread, one call at a time; they must not allocate,
// lock or block. The bytes are the cycle's interleaved samples in the stream's format.
using InputCallback = std::function<void(std::span<const std::byte>, const InputInfo&)>;
using OutputCallback = std::function<void(std::span<std::byte>, const OutputInfo&)>;
// Called one error at a time, from the I/O thread or another thread of the layer.
using ErrorCallback = std::function<void(StreamError)>;

enum class Direction : std::uint8_t { Input, Output };

// ----- streams, devices, hosts -----

// A built stream. It calls back only after play(). Dropping it stops the callbacks and waits
// out one that is running (unless it is dropped from inside its own callback), and releases
// the callbacks on the dropping thread.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Result<void> play() = 0;
  // Frames per callback the device runs at; none when it does not say.
  virtual std::optional<std::uint32_t> buffer_size() const = 0;
  // Whether the I/O thread runs at real-time priority (false when refused or not asked).
  virtual bool realtime() const { return false; }
};

class Device {
 public:
  virtual ~Device() = default;
  // "<host>:<uid>"
  std::string id() const;
  virtual std::string_view host_name() const = 0;
  virtual std::string uid() const = 0;
  virtual std::string name() const = 0;

  virtual Result<std::vector<ConfigRange>> configs(Direction dir) = 0;
  virtual Result<SupportedConfig> default_config(Direction dir) = 0;

  // Checks the configuration (config_refusal), then asks the device. Unstarted on success.
  Result<std::unique_ptr<Stream>> build_input(const StreamConfig& config, SampleFormat format,
                                              InputCallback data, ErrorCallback error);
  Result<std::unique_ptr<Stream>> build_output(const StreamConfig& config, SampleFormat format,
                                               OutputCallback data, ErrorCallback error);

 protected:
  virtual Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config,
                                                     SampleFormat format, InputCallback data,
                                                     ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config,
                                                      SampleFormat format, OutputCallback data,
                                                      ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Lower case; the id prefix of its devices is the name and a colon.
  virtual std::string_view name() const = 0;
  // Every device present now. Fails when the host cannot be read at all.
  virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
  // The device with exactly this uid, or null.
  virtual std::shared_ptr<Device> device(std::string_view uid);
  virtual std::shared_ptr<Device> default_device(Direction dir) = 0;
};

// ----- registry -----

// Hosts findable by find_device, in registration order. A host of the same name replaces
// the one registered before.
void register_host(std::shared_ptr<Host> host);
void unregister_host(std::string_view name);
std::vector<std::shared_ptr<Host>> hosts();

// "<host>:<uid>": the host part in any capitalisation, the uid byte for byte. Fails with
// "bad device id <id>" or "device not found".
Result<std::shared_ptr<Device>> find_device(std::string_view id);

}  // namespace audio_io
