#pragma once
// Multi-touch frames from the input reports of a HID digitizer: the report layout learnt from
// the device's report descriptor, and the assembly of one contact list per scan of the glass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace touch_hid::frames {

struct Contact {
  std::uint32_t id = 0;
  float x = 0;  // 0..1 across the logical range, to the right
  float y = 0;  // 0..1, downwards as the device reports it
  bool down = false;
  bool operator==(const Contact&) const = default;
};

struct Frame {
  std::vector<Contact> contacts;  // report order, then made-up lifts
  std::optional<std::pair<float, float>> size_mm;
};

// One report field, in bits of the report without its report-ID byte.
struct Field {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  float extent_mm = 0;  // 0 when the descriptor gives no physical size
};

struct Finger {
  std::optional<Field> id, tip, confidence, x, y;
  bool usable() const { return id && tip && x && y; }
};

struct Layout {
  std::uint8_t report_id = 0;  // 0: the device sends no report-ID byte
  std::vector<Finger> fingers;
  std::optional<Field> count;
};

// The layout a descriptor gives, or none when it is malformed or names no usable finger.
std::optional<Layout> parse_descriptor(std::span<const std::uint8_t> d);

// The unsigned value of a field; bytes past the report's end read as 0.
std::uint32_t read_field(std::span<const std::uint8_t> report, const Field& f);
// (raw − min) / range in 32-bit floats, clamped to 0..1.
float normalise(std::uint32_t raw, const Field& f);

// A Contact Count above this, or a frame that would pend more contacts, is a faulty or hostile
// device: that report and its frame are dropped instead of growing memory without end.
inline constexpr std::size_t kMaxContacts = 64;

class Frames {
 public:
  explicit Frames(Layout l) : layout_(std::move(l)) {}
  // Decodes one report (report-ID byte first when the layout numbers reports); a completed
  // frame is returned.
  std::optional<Frame> decode(std::span<const std::uint8_t> report);
  const Layout& layout() const { return layout_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  void drop(const char* why);

  Layout layout_;
  std::vector<Contact> pending_;
  std::vector<Contact> previous_;  // the last frame's down contacts
  std::uint32_t expected_ = 0;
  bool warned_ = false;
};

}  // namespace touch_hid::frames
