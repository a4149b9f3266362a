/*
 * Supplies what the audio back ends share: format and error tables, checks on a stream's
 * configuration, and the process-wide list of hosts. Building a stream validates first and then
 * calls the device's own open function. Finding a device splits its id, matches the host in a copy
 * of the list, and asks that host for the uid. One mutex guards the list, and it is released
 * before devices are listed.
 */
#include <algorithm>
#include <mutex>

#include "platform/audio/audio_io.hpp"

namespace audio_io {

// The enumerator's value is the index, so the names must stand in the order of SampleFormat and a
// new format needs an entry here and in bytes_per_sample(). The returned view points to static
// text and stays valid.
std::string_view format_name(SampleFormat f) {
  static constexpr std::string_view names[] = {"I8",  "I16", "I24",   "I32",    "I64",
                                               "U8",  "U16", "U24",   "U32",    "U64",
                                               "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return names[static_cast<std::size_t>(f)];
}

// Counts the bytes a sample occupies, not its significant bits: I24 and U24 take 4.
std::size_t bytes_per_sample(SampleFormat f) {
  static constexpr std::size_t bytes[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 4, 8, 1, 2, 4};
  return bytes[static_cast<std::size_t>(f)];
}

bool is_dsd(SampleFormat f) {
  return f == SampleFormat::DsdU8 || f == SampleFormat::DsdU16 || f == SampleFormat::DsdU32;
}

// Returns the first objection, or nothing when the configuration may go to the device. A buffer
// size left unset passes; a fixed size of 0 does not. Whether the device supports the values is
// not checked here.
std::optional<std::string> config_refusal(const StreamConfig& config) {
  if (config.channels == 0) return "channel count must be at least 1";
  if (config.rate == 0) return "sample rate must be at least 1 Hz";
  if (config.buffer.fixed && *config.buffer.fixed == 0) return "buffer size must be greater than 0";
  return std::nullopt;
}

std::string range_text(const std::optional<FrameRange>& range) {
  if (!range) return "none";
  return std::to_string(range->min) + ".." + std::to_string(range->max);
}

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Overload:
      return "buffer underrun or overrun";
    case ErrorKind::RouteChanged:
      return "the stream was moved to another device";
    case ErrorKind::RealtimeRefused:
      return "real-time scheduling was refused";
    case ErrorKind::DeviceBusy:
      return "the device is busy";
    case ErrorKind::DeviceGone:
      return "the device is no longer available";
    case ErrorKind::HostUnavailable:
      return "the audio host is unavailable";
    case ErrorKind::InvalidArgument:
      return "invalid argument";
    case ErrorKind::PermissionDenied:
      return "permission denied";
    case ErrorKind::ResourceLimit:
      return "a resource limit was reached";
    case ErrorKind::StreamInvalidated:
      return "the stream was invalidated";
    case ErrorKind::UnsupportedConfig:
      return "unsupported stream configuration";
    case ErrorKind::UnsupportedOperation:
      return "unsupported operation";
    case ErrorKind::BackendError:
      return "audio backend error";
    case ErrorKind::Other:
      return "audio error";
  }
  // Reached when the value matches no enumerator, so a kind converted from a stray integer still
  // gets a text.
  return "audio error";
}

// Presence decides, not content: an empty message is returned as it is and does not fall back to
// the kind.
std::string StreamError::text() const {
  return message ? *message : std::string(kind_text(kind));
}

std::string Device::id() const {
  std::string out(host_name());
  out += ':';
  out += uid();
  return out;
}

Result<std::unique_ptr<Stream>> Device::build_input(const StreamConfig& config, SampleFormat format,
                                                    InputCallback data, ErrorCallback error) {
  // A refusal returns before the callbacks are moved on, so open_input() is called from here only
  // with at least one channel, a rate above zero and no fixed buffer of 0.
  if (auto refusal = config_refusal(config)) return tl::unexpected(std::move(*refusal));
  return open_input(config, format, std::move(data), std::move(error));
}

Result<std::unique_ptr<Stream>> Device::build_output(const StreamConfig& config,
                                                     SampleFormat format, OutputCallback data,
                                                     ErrorCallback error) {
  if (auto refusal = config_refusal(config)) return tl::unexpected(std::move(*refusal));
  return open_output(config, format, std::move(data), std::move(error));
}

// The uid must match exactly, case included. Null means either that no device has it or that the
// listing failed; the listing's error text is dropped.
std::shared_ptr<Device> Host::device(std::string_view uid) {
  auto list = devices();
  if (!list) return nullptr;
  for (auto& d : *list)
    if (d->uid() == uid) return d;
  return nullptr;
}

namespace {

// The mutex guards the vector. The hosts themselves are shared, so one taken from the list can
// outlive its entry.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Host>> hosts;
};

Registry& registry() {
  // Never destroyed: the device watcher's detached thread may still list hosts while the
  // process exits.
  static Registry& r = *new Registry;
  return r;
}

// Folds only the letters A to Z, so the result does not depend on the locale. Both end iterators
// are passed, which makes names of different length unequal: "desk" does not match "desk2".
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void register_host(std::shared_ptr<Host> host) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A host whose name matches in any case takes the old one's place in the list, so names stay
  // unique and the order does not change.
  for (auto& h : r.hosts)
    if (same_name(h->name(), host->name())) {
      h = std::move(host);
      return;
    }
  r.hosts.push_back(std::move(host));
}

void unregister_host(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // An unknown name removes nothing. A host that someone else still holds lives on after leaving
  // the list.
  std::erase_if(r.hosts, [&](const auto& h) { return same_name(h->name(), name); });
}

std::vector<std::shared_ptr<Host>> hosts() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Returns a copy made under the lock: the caller can walk it while others register or
  // unregister, and its pointers keep those hosts alive.
  return r.hosts;
}

Result<std::shared_ptr<Device>> find_device(std::string_view id) {
  // Only the first colon separates, so a uid may contain more: "vfind:Desk:A" gives the host
  // "vfind" and the uid "Desk:A". A host name with a colon in it could not be found this way.
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return tl::unexpected("bad device id " + std::string(id));
  const std::string_view host_part = id.substr(0, colon);
  const std::string_view uid = id.substr(colon + 1);
  for (auto& h : hosts()) {
    if (!same_name(h->name(), host_part)) continue;
    if (auto d = h->device(uid)) return d;
    // Names are unique in the list, so once the host matches there is no point in searching on.
    // The error also differs from the one for an unknown host or an id without a colon.
    return tl::unexpected(std::string("device not found"));
  }
  return tl::unexpected("bad device id " + std::string(id));
}

}  // namespace audio_io
