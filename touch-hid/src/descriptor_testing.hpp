#pragma once
// Hand-built HID report descriptors and reports for the touch tests, the bench and the fuzzer.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace touch_hid::testing {

// Short items; `size` is the data's byte count (0, 1, 2 or 4).
struct Desc {
  std::vector<std::uint8_t> b;
  Desc& item(std::uint8_t type_tag, std::int64_t v, int size) {
    const std::uint8_t code = size == 4 ? 3 : static_cast<std::uint8_t>(size);
    b.push_back(static_cast<std::uint8_t>(type_tag | code));
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Desc& page(int v) { return item(0x04, v, 1); }
  Desc& usage(int v) { return item(0x08, v, 1); }
  Desc& lmin(std::int64_t v, int size = 1) { return item(0x14, v, size); }
  Desc& lmax(std::int64_t v, int size = 1) { return item(0x24, v, size); }
  Desc& pmin(std::int64_t v, int size = 1) { return item(0x34, v, size); }
  Desc& pmax(std::int64_t v, int size = 2) { return item(0x44, v, size); }
  Desc& exponent(int v) { return item(0x54, v & 0xF, 1); }
  Desc& unit(int v) { return item(0x64, v, 1); }
  Desc& bits(int v) { return item(0x74, v, 1); }
  Desc& report_id(int v) { return item(0x84, v, 1); }
  Desc& count(std::int64_t v, int size = 1) { return item(0x94, v, size); }
  Desc& input(int flags = 2) { return item(0x80, flags, 1); }
  Desc& collection(int kind) { return item(0xA0, kind, 1); }
  Desc& end() { return item(0xC0, 0, 0); }
  Desc& raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }

  // One finger: tip, confidence (optional), 6 pad bits, an 8-bit id, 16-bit X and Y over
  // 0..`max`; `unit` 0 gives no physical size. 6 bytes of report.
  Desc& finger(bool confidence = true, std::int64_t max = 4095, int unit_code = 0x11,
               std::int64_t phys_x = 1220, std::int64_t phys_y = 680) {
    page(0x0D).usage(0x22).collection(2);
    page(0x0D).usage(0x42).lmin(0).lmax(1).bits(1).count(1).input();
    if (confidence) {
      usage(0x47).input();
    } else {
      input(3);
    }
    bits(6).input(3);
    usage(0x51).bits(8).lmax(255, 2).input();
    page(0x01).usage(0x30).bits(16).lmin(0).lmax(max, 2).unit(unit_code).exponent(-2);
    pmin(0).pmax(phys_x).input();
    usage(0x31).pmax(phys_y).input();
    unit(0).exponent(0).pmin(0).pmax(0);
    return end();
  }
  Desc& contact_count(int count_bits = 8) {
    return page(0x0D).usage(0x54).lmin(0).lmax(255, 2).bits(count_bits).count(1).input();
  }
  // A touch screen of `fingers` fingers and a contact count (0 bits: none) under report ID `id`.
  static Desc screen(int id, int fingers, int count_bits = 8) {
    Desc d;
    d.page(0x0D).usage(0x04).collection(1);
    if (id != 0) d.report_id(id);
    for (int i = 0; i < fingers; ++i) d.finger();
    if (count_bits > 0) d.contact_count(count_bits);
    return d.end();
  }
};

struct Touch {
  std::uint32_t id;
  std::uint16_t x, y;
  bool tip = true;
  bool confident = true;
};

// A report for Desc::screen: `slots` finger slots, then the count in `count_bytes` bytes when
// `count` >= 0.
inline std::vector<std::uint8_t> report(int id, int slots, std::initializer_list<Touch> touches,
                                        std::int64_t count = -1, int count_bytes = 1) {
  std::vector<std::uint8_t> r;
  if (id != 0) r.push_back(static_cast<std::uint8_t>(id));
  auto it = touches.begin();
  for (int i = 0; i < slots; ++i) {
    if (it == touches.end()) {
      r.insert(r.end(), 6, 0);
      continue;
    }
    r.push_back(static_cast<std::uint8_t>((it->tip ? 1 : 0) | (it->confident ? 2 : 0)));
    r.push_back(static_cast<std::uint8_t>(it->id));
    r.push_back(static_cast<std::uint8_t>(it->x));
    r.push_back(static_cast<std::uint8_t>(it->x >> 8));
    r.push_back(static_cast<std::uint8_t>(it->y));
    r.push_back(static_cast<std::uint8_t>(it->y >> 8));
    ++it;
  }
  for (int i = 0; count >= 0 && i < count_bytes; ++i) {
    r.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  }
  return r;
}

}  // namespace touch_hid::testing
