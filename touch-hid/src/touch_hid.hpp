#pragma once
// What a HID backend delivers and the sink that turns it into frames for the UI's touch task.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "touch-hid/src/frames.hpp"

namespace touch_hid {

// The result of opening the backend: 0, or a negative error code.
struct Opened {
  std::int32_t code = 0;
};
struct Device {
  std::string name;
  std::vector<std::uint8_t> descriptor;
  std::int64_t vendor = -1;
  std::int64_t product = -1;
};
struct Ignored {};
// The report as delivered: the report-ID byte first when the device numbers its reports.
struct Report {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> bytes;
};
using Event = std::variant<Opened, Device, Ignored, Report>;

// One element of the stream to the UI: a frame, or the error code of a failed open.
using Item = std::variant<frames::Frame, std::int32_t>;
// Never blocks; a send to a receiver that is gone is dropped by the sender.
using Send = std::function<void(Item)>;

// The frame builder. Backends call it on their own thread only.
class Sink {
 public:
  explicit Sink(Send send) : send_(std::move(send)) {}
  // True when the event was a device whose descriptor installed its layout.
  bool operator()(Event e);
  const std::optional<frames::Frames>& frames() const { return frames_; }

 private:
  Send send_;
  std::optional<frames::Frames> frames_;
};

}  // namespace touch_hid
